// A read-only plain-text document on the code editor component, for texts
// outside the project (the build's instruction-list listing). The
// component loads on first use.
import { lazy, Suspense } from 'react';

const CodeEditor = lazy(() => import('./monaco/CodeEditor').then((m) => ({ default: m.CodeEditor })));

export function TextViewer({ value, label }: { value: string; label: string }) {
  return (
    <Suspense fallback={null}>
      <CodeEditor value={value} language="plaintext" readOnly ariaLabel={label} />
    </Suspense>
  );
}
