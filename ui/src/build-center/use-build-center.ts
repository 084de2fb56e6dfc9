import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createBuildCenter, type BuildCenter, type BuildCenterInputs } from "./build-center";

/**
 * The build-centre controller. Created once by the root, above the choice of screen, so its
 * state, log and running builds outlive route changes and logins.
 */
export function useBuildCenter(inputs: BuildCenterInputs): BuildCenter {
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  const [store] = useState(() => createBuildCenter({ inputs: () => inputsRef.current }));
  const state = useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => store.start(), [store]);

  const webview2Mode = state.nsisOptions.webview2?.mode;
  useEffect(() => {
    // The action itself refuses a second fetch and a filled list.
    if (webview2Mode !== "skip") void store.actions.loadWebview2Versions();
  }, [store, webview2Mode]);

  const { accessToken } = inputs;
  useEffect(() => {
    if (accessToken) void store.actions.loadCertificates(false);
    else store.clearCertificates();
  }, [store, accessToken]);

  return useMemo(() => ({ ...state, ...store.actions, accessToken }), [state, store, accessToken]);
}
