// Imported by the set-up before anything loads React, which looks for the hook only then.
import { installRenderCounter } from "../render-counter.mjs";

installRenderCounter();
