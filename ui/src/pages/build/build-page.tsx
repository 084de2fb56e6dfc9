import type { BuildCenter } from "../../build-center/build-center";
import { BuildEntry } from "./build-entry";
import { BuildConfigPage } from "./build-config-page";

/** The build centre: its entry page until a configuration is open, then the configuration page. */
export function BuildPage(props: BuildCenter) {
  return props.configPath ? <BuildConfigPage {...props} /> : <BuildEntry {...props} />;
}
