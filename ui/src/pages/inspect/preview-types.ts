// What the preview command answers for one package file.
export interface TreeNode {
  name: string;
  kind: string;
  size: number;
  linkTarget?: string | null;
  children?: TreeNode[];
}

export interface PreviewResult {
  isSigned: boolean;
  isObfuscated: boolean;
  filePath: string;
  appName?: string | null;
  appSignature?: string | null;
  signedAt?: string | null;
  signerId?: string | null;
  signerEmail?: string | null;
  fileCount: number;
  totalBytes: number;
  signatureInfoJson?: string | null;
  root?: TreeNode | null;
}
