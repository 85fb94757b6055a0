// The code tab's text, until the full code editor arrives: a plain text
// area that writes through the project store.
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';

export function CodeArea({ index }: { index: number }) {
  const { t } = useTranslation();
  const code = useProjectStore((s) => s.vk2.project.code[index]);
  if (!code) return null;
  return (
    <textarea
      className="codearea mono"
      aria-label={`${t('common:landmarks.editor')}: ${code.name}`}
      data-code-index={index}
      spellCheck={false}
      value={code.content}
      onChange={(e) => useProjectStore.getState().setCodeContent(index, e.target.value)}
    />
  );
}
