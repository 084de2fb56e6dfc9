// The start page's script. It stays small so that it runs as soon as the page does: it draws the
// start-up screen, asks the window for its theme, and loads the working shell (main.tsx), whose
// first draw takes the screen over.
import "./styles/index.css";
import { applyStartupScreenTheme, drawStartupScreen } from "./app/startup-screen";
import { requestWindowThemeEarly, resolveTheme } from "./app/window-theme-request";

drawStartupScreen("light");
requestWindowThemeEarly().then(
  (answer) => applyStartupScreenTheme(resolveTheme(answer)),
  () => undefined,
);
void import("./main");
