import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { App } from "./app/app";
import { ContextMenuGuard } from "./app/context-menu-guard";

const tree = (
  <ContextMenuGuard>
    <App />
  </ContextMenuGuard>
);

// The root takes the whole body, replacing the placeholder element of the start page.
createRoot(document.body).render(import.meta.env.DEV ? <StrictMode>{tree}</StrictMode> : tree);
