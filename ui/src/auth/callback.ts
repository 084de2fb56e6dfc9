// Reading the code and state out of a "brisolet://login?..." callback link.

export interface AuthCallback {
  code: string;
  state: string;
}

const NONE: AuthCallback = { code: "", state: "" };

function fromParams(params: URLSearchParams): AuthCallback | null {
  const code = params.get("code") ?? "";
  const state = params.get("state") ?? "";
  return code && state ? { code, state } : null;
}

// The fall-back search over the raw text: "name=" after "?", "&" or "#", any letter case, with
// at least one value character; the value runs to the next "&" or "#". decodeURIComponent keeps
// "+" as it is and throws on a malformed escape, which fails the whole parse.
function searchValue(text: string, name: string): string {
  const match = new RegExp(`[?&#]${name}=([^&#]+)`, "i").exec(text);
  return match ? decodeURIComponent(match[1]) : "";
}

export function parseAuthCallback(input: string): AuthCallback {
  const text = input.trim();
  if (!text) return { ...NONE };
  let url: URL | null = null;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (url) {
    if (url.protocol !== "brisolet:") return { ...NONE };
    const fromQuery = fromParams(url.searchParams);
    if (fromQuery) return fromQuery;
    const fragment = url.hash.replace(/^#/, "");
    const question = fragment.indexOf("?");
    const fromFragment = fromParams(new URLSearchParams(question >= 0 ? fragment.slice(question + 1) : fragment));
    if (fromFragment) return fromFragment;
  }
  return { code: searchValue(text, "code"), state: searchValue(text, "state") };
}
