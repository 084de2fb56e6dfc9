// Everything the page needs of the desktop shell. The rest of the front end imports only this.
import { invoke, listen } from "./bridge";

export { invoke, listen, BRIDGE_MISSING } from "./bridge";

export type WindowTheme = "light" | "dark";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position: { x: number; y: number };
}

export const DEEP_LINK_EVENT = "deep-link://new-url";
export const WINDOW_THEME_EVENT = "window-theme-changed";
export const DRAG_DROP_EVENT = "drag-drop";

export const getVersion = () => invoke<string>("app|version");

export const deepLink = {
  register: (scheme: string) => invoke<null>("deep-link|register", { scheme }),
  isRegistered: (scheme: string) => invoke<boolean>("deep-link|is-registered", { scheme }),
  /** The links this launch was started with; null when there were none. */
  getCurrent: () => invoke<unknown>("deep-link|get-current"),
  onOpenUrl: (handler: (urls: unknown) => void) => listen<unknown>(DEEP_LINK_EVENT, handler),
};

export const appWindow = {
  theme: () => invoke<unknown>("window|theme"),
  /** null follows the system preference. */
  setTheme: (theme: WindowTheme | null) => invoke<null>("window|set-theme", { theme }),
  onThemeChanged: (handler: (theme: unknown) => void) => listen<unknown>(WINDOW_THEME_EVENT, handler),
  onDragDrop: (handler: (event: DragDropEvent) => void) => listen<DragDropEvent>(DRAG_DROP_EVENT, handler),
};

/** Resolves with the chosen path(s), or null when the user cancelled. */
export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>("dialog|open", { ...options });

export const saveDialog = (options: SaveDialogOptions = {}) => invoke<string | null>("dialog|save", { ...options });

export const readTextFile = (path: string) => invoke<string>("fs|read-text-file", { path });

export const writeTextFile = (path: string, contents: string) =>
  invoke<null>("fs|write-text-file", { path, contents });

/** Opens an address in the system browser (the shell accepts http(s), mailto and tel). */
export const openUrl = (url: string) => invoke<null>("opener|open-url", { url });
