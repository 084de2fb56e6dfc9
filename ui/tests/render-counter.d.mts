export function installRenderCounter(): void;

export interface RenderCounter {
  reset(): void;
  read(): { renders: number; commits: number; names: Record<string, number> };
  paths(): string[][];
}

declare global {
  var __renderCounter: RenderCounter;
}
