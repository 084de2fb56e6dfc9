import type { BuildCenter } from "../../build-center/build-center";

export function BuildConfigPage(_props: BuildCenter) {
  return <div className="build-page" />;
}
