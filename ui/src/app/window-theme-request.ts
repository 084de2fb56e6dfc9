// The window's theme as the page asks for it: the stored preference goes to the window, which
// answers the theme it then shows. The start page asks once, before the working shell's code has
// loaded, so that the start-up screen and the shell's first draw already have it.
import { appWindow, type WindowTheme } from "../platform";

export const THEME_PREFERENCE_KEY = "brisolet.windowThemePreference";

/** "light", "dark" or "system"; a stored text of another kind is reported as it is. */
export type ThemePreference = string;

export const readPreference = (): ThemePreference => localStorage.getItem(THEME_PREFERENCE_KEY) ?? "system";

export const resolveTheme = (answer: unknown): WindowTheme => (answer === "dark" ? "dark" : "light");

/**
 * The theme the page knows before the window answers: the stored choice, else the page's
 * colour-scheme query, which follows the window's theme from its first frame (the window keeps
 * the last choice itself and shows it before the page has loaded).
 */
export function storedTheme(): WindowTheme {
  let preference: ThemePreference = "system";
  try {
    preference = readPreference();
  } catch {
    // storage that cannot be read holds no choice
  }
  if (preference === "light" || preference === "dark") return preference;
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches
    ? "dark"
    : "light";
}

/** The page's own colour tokens follow the theme on the root element (class and data-theme). */
export function applyDocumentTheme(theme: WindowTheme): void {
  const root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(theme);
  root.setAttribute("data-theme", theme);
}

/** Gives the window the preference ("system" and unknown texts follow the system) and answers its theme. */
export async function requestWindowTheme(preference: ThemePreference): Promise<unknown> {
  await appWindow.setTheme(preference === "light" || preference === "dark" ? preference : null);
  return appWindow.theme();
}

interface EarlyRequest {
  answer: Promise<unknown>;
  theme: WindowTheme | null;
}

let early: EarlyRequest | null = null;

/** The start page's request; its answer is taken once, by the first hook that asks. */
export function requestWindowThemeEarly(): Promise<unknown> {
  const request: EarlyRequest = {
    answer: (async () => requestWindowTheme(readPreference()))(),
    theme: null,
  };
  request.answer.then(
    (answer) => (request.theme = resolveTheme(answer)),
    () => undefined,
  );
  early = request;
  return request.answer;
}

/** The early request's theme when its answer has come. */
export const earlyWindowTheme = (): WindowTheme | null => early?.theme ?? null;

/** The early request's answer, once; null when there was none or it was taken. */
export function takeEarlyWindowTheme(): Promise<unknown> | null {
  const answer = early?.answer ?? null;
  early = null;
  return answer;
}
