(() => {
  // The web view's own menu only where a user expects one: text fields,
  // editable elements and elements that ask for it.
  const allowed = [
    '[data-native-context-menu]',
    'textarea',
    'input:not([type])',
    'input[type="text"]',
    'input[type="search"]',
    'input[type="email"]',
    'input[type="url"]',
    'input[type="tel"]',
    'input[type="password"]',
    'input[type="number"]',
    '[contenteditable]:not([contenteditable="false"])',
  ].join(', ');
  document.addEventListener('contextmenu', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.closest(allowed)) event.preventDefault();
  }, true);
})();
