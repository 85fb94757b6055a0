// Printing code tabs: numbered, coloured lines, one file per section.
import { codePrintHtml, type CodeFile } from './codeHtml';
import { printHtml } from './printStep';

export type { CodeFile };

export function printCode(files: readonly CodeFile[]): void {
  if (files.length === 0) return;
  printHtml(codePrintHtml(files));
}
