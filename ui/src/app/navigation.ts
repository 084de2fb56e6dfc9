/** The sidebar's navigation entries, in their order. */
export const NAVIGATION = [
  { label: "构建中心", path: "/build" },
  { label: "命令构建", path: "/cli-build" },
  { label: "资源包浏览", path: "/inspect" },
  { label: "关于", path: "/about" },
] as const;
