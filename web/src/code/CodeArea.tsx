// The code tabs' editors. The editor component is large, so it loads on
// first use, after the shell has drawn.
import { lazy, Suspense, useEffect } from 'react';
import { installCodeUndo } from './undoTarget';
import './code.css';

const MonacoArea = lazy(() => import('./monaco/MonacoArea'));

export function CodeArea({ active }: { active: boolean }) {
  useEffect(() => installCodeUndo(), []);
  return (
    <Suspense fallback={null}>
      <MonacoArea active={active} />
    </Suspense>
  );
}

export { useHeaderResync, useLspLifecycle } from './lsp/lifecycle';
export { getInoModelUri, requestLspSessionRestart } from './lsp/registry';
