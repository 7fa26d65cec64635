(() => {
  // The command bridge: only the top-level page of our own origin gets it.
  if (window.top !== window || window.__LUMIVORA__) return;
  // The page's own address carries the launch token (never a cookie: browsers
  // send a host's cookies to every port of it).
  const token = new URLSearchParams(location.search).get('t') || '';
  const port = location.port ? ':' + location.port : '';
  const base = (host) => location.protocol + '//' + host + port;

  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value) || value instanceof Blob;

  async function post(path, body, headers) {
    const response = await fetch(path, { method: 'POST', headers, body, credentials: 'same-origin', cache: 'no-store' });
    const type = response.headers.get('content-type') || '';
    if (response.ok && type.startsWith('application/octet-stream')) return response.arrayBuffer();
    const text = await response.text();
    let value = text;
    if (type.startsWith('application/json')) {
      try { value = text === '' ? null : JSON.parse(text); } catch (_) { value = text; }
    }
    if (response.ok) return value;
    // A failure the native side gave a kind ('session-expired', 'cancelled', ...) is decided by that kind.
    const kind = response.headers.get('lumivora-failure-kind');
    if (kind && typeof value === 'string') throw Object.assign(new Error(value), { kind });
    throw value;
  }

  function invoke(name, args, headers) {
    const bytes = isBytes(args);
    const all = Object.assign({}, headers || {}, {
      'Content-Type': bytes ? 'application/octet-stream' : 'application/json',
      'X-Lumivora-Token': token,
    });
    return post('/ipc/' + encodeURIComponent(name), bytes ? args : JSON.stringify(args ?? {}), all);
  }

  // The shell's own operations; the body is one JSON value.
  function shell(operation, value, query) {
    return post('/shell/' + encodeURIComponent(operation) + (query ? '?' + query : ''), JSON.stringify(value ?? null), {
      'Content-Type': 'application/json',
      'X-Lumivora-Token': token,
    });
  }

  let source = null;
  function events() {
    if (!source) source = new EventSource('/events?t=' + encodeURIComponent(token));
    return source;
  }
  function opened(es) {
    if (es.readyState === EventSource.OPEN) return Promise.resolve();
    return new Promise((resolve) => es.addEventListener('open', () => resolve(), { once: true }));
  }

  // listen(name, callback): resolves, once the event stream is open, to a
  // function that ends the subscription; callback(payload, name).
  async function listen(name, callback) {
    const es = events();
    const handler = (message) => {
      let payload = null;
      try { payload = JSON.parse(message.data); } catch (_) { payload = message.data; }
      callback(payload, name);
    };
    es.addEventListener(name, handler);
    await opened(es);
    return () => es.removeEventListener(name, handler);
  }

  function withToken(url) {
    return url + (url.includes('?') ? '&' : '?') + 't=' + encodeURIComponent(token);
  }

  const bridge = Object.freeze({
    invoke,
    listen,
    shell,
    token,
    appBase: base('lumivora-app.localhost'),
    photoBase: base('lumivora-photo.localhost'),
    videoBase: base('lumivora-video.localhost'),
    schemeUrl: (scheme, path) => withToken(base(scheme + '.localhost') + (path.startsWith('/') ? path : '/' + path)),
    window: Object.freeze({
      label: 'main',
      isFullscreen: () => shell('window.is_fullscreen'),
      setTheme: (theme) => shell('window.set_theme', theme === 'system' ? null : theme ?? null),
      theme: () => shell('window.theme'),
      startDragging: () => shell('window.start_dragging'),
      toggleMaximize: () => shell('window.internal_toggle_maximize'),
      // Files dragged over the desktop window: {type: 'enter'|'over'|'drop', paths, position} or {type: 'leave'}.
      onDragDrop: (callback) => listen('window://drag-drop', callback),
      onResized: (callback) => {
        window.addEventListener('resize', callback);
        return Promise.resolve(() => window.removeEventListener('resize', callback));
      },
    }),
    deepLink: Object.freeze({
      getCurrent: () => shell('deep_link.get_current'),
      onOpenUrl: (callback) => listen('deep-link://new-url', callback),
    }),
    emit: (name, payload) => shell('event.emit', payload ?? null, 'event=' + encodeURIComponent(name)),
  });
  Object.defineProperty(window, '__LUMIVORA__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
