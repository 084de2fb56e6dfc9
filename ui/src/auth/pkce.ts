// PKCE (RFC 7636, method S256) helpers on the Web Crypto API.

/** Base64 (RFC 4648) in the URL alphabet, without padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** n random bytes, base64url-encoded: 48 bytes give 64 characters, 24 give 32. */
export function randomToken(n: number): string {
  return base64UrlEncode(crypto.getRandomValues(new Uint8Array(n)));
}

export async function codeChallengeS256(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64UrlEncode(new Uint8Array(digest));
}

/** The login needs a secure context: without it the page has no crypto.subtle. */
export function hasSecureCrypto(): boolean {
  return typeof window !== "undefined" && window.isSecureContext === true && typeof crypto?.subtle?.digest === "function";
}
