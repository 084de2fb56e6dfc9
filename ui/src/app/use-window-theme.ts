import { useCallback, useEffect, useState } from "react";
import { appWindow, type WindowTheme } from "../platform";

export const THEME_PREFERENCE_KEY = "brisolet.windowThemePreference";

/** "light", "dark" or "system"; a stored text of another kind is reported as it is. */
export type ThemePreference = string;

const readPreference = (): ThemePreference => localStorage.getItem(THEME_PREFERENCE_KEY) ?? "system";

export const resolveTheme = (answer: unknown): WindowTheme => (answer === "dark" ? "dark" : "light");

export interface WindowThemeHook {
  theme: WindowTheme;
  themePreference: ThemePreference;
  setWindowTheme(preference: ThemePreference): Promise<void>;
}

export function useWindowTheme(): WindowThemeHook {
  const [themePreference, setThemePreference] = useState<ThemePreference>(() => {
    try {
      return readPreference();
    } catch {
      return "system";
    }
  });
  const [theme, setTheme] = useState<WindowTheme>("light");

  useEffect(() => {
    let mounted = true;
    let stopListening: (() => void) | null = null;
    let stopQuery: (() => void) | null = null;

    // Without the window's own facility the page's colour-scheme query decides.
    const followQuery = () => {
      const query = window.matchMedia("(prefers-color-scheme: dark)");
      const apply = () => setTheme(query.matches ? "dark" : "light");
      apply();
      query.addEventListener("change", apply);
      stopQuery = () => query.removeEventListener("change", apply);
    };

    (async () => {
      try {
        const preference = readPreference();
        setThemePreference(preference);
        await appWindow.setTheme(preference === "light" || preference === "dark" ? preference : null);
        const answer = await appWindow.theme();
        if (!mounted) return;
        setTheme(resolveTheme(answer));
        const stop = await appWindow.onThemeChanged((payload) => setTheme(resolveTheme(payload)));
        if (mounted) stopListening = stop;
        else stop();
      } catch {
        if (mounted) followQuery();
      }
    })();

    return () => {
      mounted = false;
      stopListening?.();
      stopQuery?.();
    };
  }, []);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(theme);
    root.setAttribute("data-theme", theme);
  }, [theme]);

  const setWindowTheme = useCallback(async (preference: ThemePreference) => {
    try {
      await appWindow.setTheme(preference === "system" ? null : (preference as WindowTheme));
      const resolved = resolveTheme(await appWindow.theme());
      localStorage.setItem(THEME_PREFERENCE_KEY, preference);
      setTheme(resolved);
      setThemePreference(preference);
    } catch {
      // A window that refuses the change keeps its theme, and the preference is not stored.
    }
  }, []);

  return { theme, themePreference, setWindowTheme };
}
