// Applies the stored appearance before the style sheet and the application
// load, so the first paint already has the right colours.
(function () {
  var preference = 'system'
  try {
    var stored = window.localStorage.getItem('lumivora-theme-preference')
    if (stored === 'light' || stored === 'dark' || stored === 'system') preference = stored
  } catch (error) {
    // Storage unavailable: keep following the system.
  }
  var systemDark = false
  try {
    systemDark = window.matchMedia('(prefers-color-scheme: dark)').matches
  } catch (error) {
    systemDark = false
  }
  var resolved = preference === 'dark' || (preference === 'system' && systemDark) ? 'dark' : 'light'
  var root = document.documentElement
  root.setAttribute('data-theme', preference)
  root.style.colorScheme = resolved
  var meta = document.querySelector('meta[name="theme-color"]')
  if (meta) meta.setAttribute('content', resolved === 'dark' ? '#18211d' : '#f2f5f1')
})()
