import type { BuildCenter } from "../../build-center/build-center";

export function BuildEntry(_props: BuildCenter) {
  return <div className="build-entry-wrap" />;
}
