// Injected at document start into every frame of the window. It defines the fallback receiver of
// the shell's events (the page's bridge replaces it with its own), keeps page calls to their small
// form, hands link clicks that would open a new window to the system's default handler, and tells
// the window of each key event it sees.
(() => {
  'use strict';
  if (typeof window.__brisoletEvent !== 'function') {
    window.__brisoletEvent = () => {};
  }
  // A page call leaves the page as {cmd, args}, the arguments as their JSON text (the page's
  // bridge writes them so). Any other value WebKit copies member by member into the window's
  // process, on its loop, before the shell can look at it: a typed array of 1 MB holds the window
  // for seconds there. So whatever else a message holds stays behind, and arguments that are not
  // text go as false, which the shell refuses with the same answer it gives them.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisolet;
  if (handler) {
    const prototype = Object.getPrototypeOf(handler);
    const post = prototype.postMessage;
    Object.defineProperty(prototype, 'postMessage', {
      value: function postMessage(message) {
        if (this !== handler) return post.call(this, message);
        const shaped = message !== null && typeof message === 'object';
        const cmd = shaped ? message.cmd : undefined;
        const args = shaped ? message.args : undefined;
        const text = args === undefined || args === null || typeof args === 'string';
        return post.call(this, { cmd: typeof cmd === 'string' ? cmd : undefined, args: text ? args : false });
      },
      writable: false,
      configurable: false,
    });
  }
  // Each key event the page sees, told to the window, which holds a click back until the keys
  // typed before it have been seen (input_order.h). Capturing, on the window: before any of the
  // page's handlers can stop it.
  const keys = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisoletKeySeen;
  if (keys) {
    for (const type of ['keydown', 'keyup']) window.addEventListener(type, () => keys.postMessage(0), true);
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
