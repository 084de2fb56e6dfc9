import { useCallback, useEffect, useState } from "react";
import { appWindow, type WindowTheme } from "../platform";
import {
  applyDocumentTheme,
  earlyWindowTheme,
  readPreference,
  THEME_PREFERENCE_KEY,
  requestWindowTheme,
  resolveTheme,
  storedTheme,
  takeEarlyWindowTheme,
  type ThemePreference,
} from "./window-theme-request";

export { THEME_PREFERENCE_KEY, resolveTheme, type ThemePreference } from "./window-theme-request";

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
  // The start page's request may have brought the theme already; else the stored choice stands
  // until the window answers. The first draw has it either way.
  const [theme, setTheme] = useState<WindowTheme>(() => earlyWindowTheme() ?? storedTheme());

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
        const early = takeEarlyWindowTheme();
        const answer = await (early ?? requestWindowTheme(preference));
        if (!mounted) return;
        setTheme(resolveTheme(answer));
        const stop = await appWindow.onThemeChanged((payload) => setTheme(resolveTheme(payload)));
        if (mounted) stopListening = stop;
        else stop();
        // The start page's answer came before this listener: a change in between is read now.
        if (early && mounted) setTheme(resolveTheme(await appWindow.theme()));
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

  useEffect(() => applyDocumentTheme(theme), [theme]);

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
