// An error text as the user reads it: a text that points into a file
// (a failed TOML read) shows its headline once with the line and column,
// the offending line with a marker under the place in a monospace block,
// and the reason; any other text shows as it is.
import { useTranslation } from 'react-i18next';
import { headline, markedLines, parseLocatedError, reasonText } from '../native/locatedError';

export function ErrorText({ text }: { text: string }) {
  const { t } = useTranslation();
  const located = parseLocatedError(text);
  if (!located) return <>{text}</>;
  const { source, marker } = markedLines(located);
  const gutter = ' '.repeat(String(located.line).length);
  const say = (key: string, values?: Record<string, string | number>) => t(key, values);
  return (
    <span className="error-text" data-located={`${located.line}:${located.column}`}>
      <span className="error-text__head">{headline(located, say)}</span>
      <pre className="error-text__code">{`${located.line} | ${source}\n${gutter} | ${marker}`}</pre>
      <span className="error-text__reason">{reasonText(located.reason, say)}</span>
      {located.after && <span className="error-text__after">{located.after}</span>}
    </span>
  );
}
