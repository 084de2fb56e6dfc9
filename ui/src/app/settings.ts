// Front-end settings fixed when the front end is built.

/** Scheme and host of the store's web site (the store service's own origin by default). */
export const STORE_WEB_ORIGIN: string = (import.meta.env.VITE_STORE_WEB_ORIGIN as string | undefined) || "https://127.0.0.1:9";
