// The code tab's text, until the full code editor arrives: a plain text
// area that writes through the project store.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import { useRevealInTextArea } from '../build/BuildPanel';

export function CodeArea({ index }: { index: number }) {
  const { t } = useTranslation();
  const code = useProjectStore((s) => s.vk2.project.code[index]);
  const mainIndex = useProjectStore((s) => Math.max(0, s.vk2.project.code.findIndex((c) => c.language === 'ino')));
  const ref = useRef<HTMLTextAreaElement>(null);
  // A problem of the main document selects its line here.
  useRevealInTextArea(ref, index === mainIndex);
  if (!code) return null;
  return (
    <textarea
      ref={ref}
      className="codearea mono"
      aria-label={`${t('common:landmarks.editor')}: ${code.name}`}
      data-code-index={index}
      spellCheck={false}
      value={code.content}
      onChange={(e) => useProjectStore.getState().setCodeContent(index, e.target.value)}
    />
  );
}
