// The start page's script. It stays small so that it runs as soon as the page does: it draws the
// start-up screen in the stored theme, asks the window for its theme, and then loads the working
// shell (main.tsx), whose first draw takes the screen over.
import "./styles/index.css";
import { applyStartupScreenTheme, drawStartupScreen } from "./app/startup-screen";
import { requestWindowThemeEarly, resolveTheme, storedTheme } from "./app/window-theme-request";

// Drawn before the first paint in the stored choice, so that a dark theme never starts white.
drawStartupScreen(storedTheme());
requestWindowThemeEarly().then(
  (answer) => applyStartupScreenTheme(resolveTheme(answer)),
  () => undefined,
);

// WebKit paints a page for the first time once it has loaded, and the shell's chunk and sheet,
// asked for now, would hold the load back until they had come and run (some 100 ms). So they are
// asked for once the screen can be painted: after the load, on the frame that follows. A window
// that is not on screen gets no frames; a timer stands in for the frame then.
let shellAsked = false;
const loadShell = () => {
  if (shellAsked) return;
  shellAsked = true;
  void import("./main");
};
const afterLoad = () => {
  requestAnimationFrame(() => setTimeout(loadShell, 0));
  setTimeout(loadShell, 100);
};
if (document.readyState === "complete") afterLoad();
else window.addEventListener("load", afterLoad, { once: true });
