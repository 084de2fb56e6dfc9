import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import {
  createBuildCenter,
  type BuildCenterActions,
  type BuildCenterInputs,
  type BuildCenterSource,
  type BuildCenterState,
  type BuildCenterStore,
} from "./build-center";

/**
 * The build-centre controller. Created once by the root, above the choice of screen, so its
 * state, log and running builds outlive route changes and logins. The hook answers the same
 * store on every draw and does not subscribe to it: the root draws nothing of the build centre,
 * and a keystroke in a form must not draw the shell again. The pages read the values they show
 * through `useBuildCenterValue`.
 */
export function useBuildCenter(inputs: BuildCenterInputs): BuildCenterStore {
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  const [store] = useState(() => createBuildCenter({ inputs: () => inputsRef.current }));

  useEffect(() => store.start(), [store]);

  // On creation and whenever the WebView2 mode changes; the action itself refuses a second
  // fetch and a filled list.
  useEffect(() => {
    let seen = false;
    let mode: string | undefined;
    const follow = () => {
      const next = store.getState().nsisOptions.webview2?.mode;
      if (seen && next === mode) return;
      seen = true;
      mode = next;
      if (mode !== "skip") void store.actions.loadWebview2Versions();
    };
    follow();
    return store.subscribe(follow);
  }, [store]);

  const { accessToken } = inputs;
  useEffect(() => {
    store.setAccessToken(accessToken);
    if (accessToken) void store.actions.loadCertificates(false);
  }, [store, accessToken]);

  return store;
}

const BuildCenterContext = createContext<BuildCenterSource | null>(null);

/** Hands a controller to the build-centre pages below it. */
export const BuildCenterProvider = BuildCenterContext.Provider;

export function useBuildCenterSource(): BuildCenterSource {
  const source = useContext(BuildCenterContext);
  if (source === null) throw new Error("useBuildCenterSource outside a BuildCenterProvider");
  return source;
}

/** The controller's actions; the same object for the controller's whole life. */
export function useBuildCenterActions(): BuildCenterActions {
  return useBuildCenterSource().actions;
}

/**
 * One value of the controller's state; the component draws again only when it changes
 * (Object.is). The selector must answer a value of the state itself or a primitive worked out
 * of it, never a new object or list, or every change of the state would draw it again.
 */
export function useBuildCenterValue<T>(select: (state: BuildCenterState) => T): T {
  const source = useBuildCenterSource();
  return useSyncExternalStore(source.subscribe, () => select(source.getState()));
}
