import type { SVGProps } from "react";

const stroked = {
  width: 16,
  height: 16,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2,
  strokeLinecap: "round",
  strokeLinejoin: "round",
  "aria-hidden": true,
} as const;

export function LogoutIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <svg {...stroked} {...props}>
      <path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" />
      <path d="M16 17l5-5-5-5" />
      <path d="M21 12H9" />
    </svg>
  );
}

export function SunIcon() {
  return (
    <svg {...stroked}>
      <circle cx="12" cy="12" r="5" />
      <path d="M12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 19.78l1.42-1.42M18.36 5.64l1.42-1.42" />
    </svg>
  );
}

export function MoonIcon() {
  return (
    <svg {...stroked}>
      <path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z" />
    </svg>
  );
}

export function SystemThemeIcon() {
  return (
    <svg width={16} height={16} viewBox="0 0 1024 1024" fill="currentColor" aria-hidden>
      <path d="M512 64a448 448 0 1 1 0 896 448 448 0 0 1 0-896zm0 96a352 352 0 1 0 0 704 352 352 0 0 0 0-704z" />
      <path d="M512 224a288 288 0 0 1 0 576z" />
    </svg>
  );
}

export function ExternalLinkIcon() {
  return (
    <svg {...stroked} width={12} height={12} className="sidebar-ext-link-icon">
      <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
      <path d="M15 3h6v6" />
      <path d="M10 14L21 3" />
    </svg>
  );
}
