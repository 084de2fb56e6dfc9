// The one road from the page to the desktop shell: calls go through the shell's script message
// handler "brisolet", events come back through window.__brisoletEvent.

export interface BridgeReply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

// The arguments travel as their JSON text, made here in the page's own process: the shell then
// knows a call's size before it converts any of it, and refuses a call that is too large at once.
interface MessageHandler {
  postMessage(message: { cmd: string; args: string }): Promise<BridgeReply>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brisolet?: MessageHandler } };
    __brisoletEvent?: (event: BridgeEvent) => void;
  }
}

export const BRIDGE_MISSING = "桌面环境不可用";

function messageOf(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * Calls one backend command or shell operation. Resolves with the reply's value; rejects with
 * the shell's failure text as a bare string (callers tell plain texts from Error objects).
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.brisolet;
  if (!handler) throw BRIDGE_MISSING;
  let reply: BridgeReply;
  try {
    reply = await handler.postMessage({ cmd, args: JSON.stringify(args) });
  } catch (reason) {
    throw messageOf(reason);
  }
  if (reply && reply.ok === true) return reply.value as T;
  throw typeof reply?.error === "string" ? reply.error : messageOf(reply?.error ?? "无效的应答");
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

function deliver(message: BridgeEvent): void {
  const set = listeners.get(message?.event);
  if (!set) return;
  // A listener that unlistens during delivery must not skip its neighbours.
  for (const listener of [...set]) {
    try {
      listener(message.payload);
    } catch (error) {
      console.error(error);
    }
  }
}

window.__brisoletEvent = deliver;

/**
 * Starts listening to a shell event. Resolves with the function that stops it; rejects (with a
 * string) when the shell refuses the subscription.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  await invoke("event|listen", { event });
  const listener = handler as Listener;
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(listener);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = listeners.get(event);
    current?.delete(listener);
    if (current && current.size === 0) {
      listeners.delete(event);
      invoke("event|unlisten", { event }).catch(() => undefined);
    }
  };
}
