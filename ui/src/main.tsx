import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { App } from "./app/app";
import { ContextMenuGuard } from "./app/context-menu-guard";

const tree = (
  <ContextMenuGuard>
    <App />
  </ContextMenuGuard>
);

// The root takes the whole body, replacing the placeholder element of the start page. The first
// draw is made at once, not on the scheduler's next task, so that its effects, which begin the
// start-up calls to the shell, run before the first paint rather than after it.
const root = createRoot(document.body);
flushSync(() => root.render(import.meta.env.DEV ? <StrictMode>{tree}</StrictMode> : tree));
