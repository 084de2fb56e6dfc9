// Injected at document start into every frame of the window. It defines the fallback receiver of
// the shell's events (the page's bridge replaces it with its own) and hands link clicks that
// would open a new window to the system's default handler.
(() => {
  'use strict';
  if (typeof window.__brisoletEvent !== 'function') {
    window.__brisoletEvent = () => {};
  }
  const OPENED_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  // Bubbling phase on the window: the page's own handlers have run and may have taken the click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof Element && node.tagName === 'A');
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch {
      return;
    }
    if (!OPENED_PROTOCOLS.includes(url.protocol)) return;
    event.preventDefault();
    window.webkit.messageHandlers.brisolet.postMessage({ cmd: 'opener|open-url', args: JSON.stringify({ url: url.href }) });
  });
})();
