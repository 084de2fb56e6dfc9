import "./install-render-counter";
import "@testing-library/react";

// jsdom has no isSecureContext; the page under test runs from the shell's secure scheme.
if (window.isSecureContext === undefined) {
  Object.defineProperty(window, "isSecureContext", { value: true, configurable: true, writable: true });
}

// jsdom does not compute isContentEditable; the browsers the page runs in do.
if (!("isContentEditable" in HTMLElement.prototype)) {
  Object.defineProperty(HTMLElement.prototype, "isContentEditable", {
    get(this: HTMLElement) {
      const editable = this.closest("[contenteditable]");
      return editable !== null && editable.getAttribute("contenteditable") !== "false";
    },
  });
}

// The kit's toast region measures itself; jsdom lays nothing out.
if (typeof window.ResizeObserver === "undefined") {
  window.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
