// The sections of the tutorial, in document order. Each id is the id of a second-level heading
// of tutorial.md.
export interface TocEntry {
  id: string;
  label: string;
}

export const tutorialToc: readonly TocEntry[] = [
  { id: "gai-shu", label: "📋 概述" },
  { id: "qian-zhi-yao-qiu", label: "🔧 前置要求" },
  { id: "an-zhuang-electron-asar", label: "📦 安装 Electron ASAR" },
  { id: "gou-jian-bu-zhou", label: "📝 构建步骤" },
  { id: "gao-ji-xuan-xiang", label: "⚙️ 高级选项" },
  { id: "zhong-yao-shuo-ming", label: "⚠️ 重要说明" },
  { id: "xiang-guan-zi-yuan", label: "📚 相关资源" },
];

export interface HeadingBox {
  id: string;
  top: number;
  bottom: number;
}

// The heading that marks the reading position: among the headings whose top is at most 200 px
// below the window's top and whose bottom is no more than 100 px above it, the one whose top is
// nearest the window's top; the first in document order on a tie.
export function activeHeading(headings: readonly HeadingBox[]): string | null {
  let best: HeadingBox | null = null;
  for (const h of headings) {
    if (h.top > 200 || h.bottom < -100) continue;
    if (best === null || Math.abs(h.top) < Math.abs(best.top)) best = h;
  }
  return best?.id ?? null;
}
