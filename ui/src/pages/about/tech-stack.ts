import { dependencies, devDependencies } from "../../../package.json";

// The major version of a dependency range such as "^19.3.1" or "~4.3".
export function majorOf(range: string | undefined): string {
  return /(\d+)/.exec(range ?? "")?.[1] ?? "";
}

const deps: Record<string, string | undefined> = { ...devDependencies, ...dependencies };

function chip(name: string, major: string): string {
  return major ? `${name} ${major}` : name;
}

// What the program is built with, in the order: desktop shell, interface library, build tool,
// backend language, style library, component kit. The front-end majors come from package.json;
// the WebKitGTK major is read from the system's development files when the front end is built.
export const techStack: readonly string[] = [
  chip("WebKitGTK", __WEBKITGTK_MAJOR__),
  chip("React", majorOf(deps.react)),
  chip("Vite", majorOf(deps.vite)),
  "C++23",
  chip("Tailwind CSS", majorOf(deps.tailwindcss)),
  chip("HeroUI", majorOf(deps["@heroui/react"])),
];
