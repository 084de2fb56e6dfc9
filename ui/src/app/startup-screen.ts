// The start-up screen as plain markup, drawn by the start page before React and the working
// shell's code have loaded: the same elements and classes as App's start-up screen (the kit's
// large spinner and the status line), so that React's first draw replaces it unseen.
import type { WindowTheme } from "../platform";
import { applyDocumentTheme } from "./window-theme-request";

export const FIRST_STATUS = "正在初始化...";

const SPINNER =
  '<span aria-label="Loading" data-slot="spinner" role="status" class="spinner spinner--accent spinner--lg">' +
  '<svg data-slot="spinner-icon" viewBox="0 0 24 24" aria-hidden="true"><defs>' +
  '<linearGradient id="startup-spinner-1" x1="50%" x2="50%" y1="5.271%" y2="91.793%">' +
  '<stop offset="0%" stop-color="currentColor"></stop><stop offset="100%" stop-color="currentColor" stop-opacity="0.55"></stop>' +
  "</linearGradient>" +
  '<linearGradient id="startup-spinner-2" x1="50%" x2="50%" y1="15.24%" y2="87.15%">' +
  '<stop offset="0%" stop-color="currentColor" stop-opacity="0"></stop><stop offset="100%" stop-color="currentColor" stop-opacity="0.55"></stop>' +
  '</linearGradient></defs><g fill="none">' +
  '<path d="m12.593 23.258l-.011.002l-.071.035l-.02.004l-.014-.004l-.071-.035q-.016-.005-.024.005l-.004.01l-.017.428l.005.02l.01.013l.104.074l.015.004l.012-.004l.104-.074l.012-.016l.004-.017l-.017-.427q-.004-.016-.017-.018m.265-.113l-.013.002l-.185.093l-.01.01l-.003.011l.018.43l.005.012l.008.007l.201.093q.019.005.029-.008l.004-.014l-.034-.614q-.005-.018-.02-.022m-.715.002a.02.02 0 0 0-.027.006l-.006.014l-.034.614q.001.018.017.024l.015-.002l.201-.093l.01-.008l.004-.011l.017-.43l-.003-.012l-.01-.01z"></path>' +
  '<path d="M8.749.021a1.5 1.5 0 0 1 .497 2.958A7.5 7.5 0 0 0 3 10.375a7.5 7.5 0 0 0 7.5 7.5v3c-5.799 0-10.5-4.7-10.5-10.5C0 5.23 3.726.865 8.749.021" fill="url(#startup-spinner-1)" transform="translate(1.5 1.625)"></path>' +
  '<path d="M15.392 2.673a1.5 1.5 0 0 1 2.119-.115A10.48 10.48 0 0 1 21 10.375c0 5.8-4.701 10.5-10.5 10.5v-3a7.5 7.5 0 0 0 5.007-13.084a1.5 1.5 0 0 1-.115-2.118" fill="url(#startup-spinner-2)" transform="translate(1.5 1.625)"></path>' +
  "</g></svg></span>";

/** Replaces the start page's placeholder with the start-up screen, in `theme` (the page's too). */
export function drawStartupScreen(theme: WindowTheme): void {
  applyDocumentTheme(theme);
  const screen = document.createElement("main");
  screen.className = `app-shell theme-${theme} flex items-center justify-center`;
  screen.dataset.startupScreen = "";
  const wrap = document.createElement("div");
  wrap.className = "loading-wrap";
  wrap.innerHTML = SPINNER;
  const status = document.createElement("span");
  status.className = "loading-status";
  status.textContent = FIRST_STATUS;
  wrap.append(status);
  screen.append(wrap);
  document.body.replaceChildren(screen);
}

/** Gives the markup screen, while it still shows, the window's theme. */
export function applyStartupScreenTheme(theme: WindowTheme): void {
  const screen = document.querySelector<HTMLElement>("main[data-startup-screen]");
  if (!screen) return;
  screen.classList.remove("theme-light", "theme-dark");
  screen.classList.add(`theme-${theme}`);
  applyDocumentTheme(theme);
}
