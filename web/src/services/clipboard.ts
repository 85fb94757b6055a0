// The page's clipboard, shared by every panel with a copy button.

/** Writes text to the page's clipboard; false when that fails. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
