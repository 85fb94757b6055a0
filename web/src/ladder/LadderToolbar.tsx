// The ladder editor's tool bar: one button per cell kind, applied to the
// selection by a click or dropped on the grid by a drag. It is one Tab stop;
// Up and Down move between its buttons.
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import type { CellKind } from '../project/types';
import { useToolbarKeys } from '../shell/toolbarKeys';
import { applyTool } from './editorCommands';

/** The drag data type that carries a tool's cell kind onto the grid. */
export const ITEM_TYPE = 'application/x-velka-itemtype';

const TOOLS: { kind: CellKind; key: string; shortcut: string }[] = [
  { kind: 'ContactA', key: 'noContact', shortcut: 'F2' },
  { kind: 'ContactB', key: 'ncContact', shortcut: 'F3' },
  { kind: 'LineH', key: 'line', shortcut: 'F5' },
  { kind: 'LineV', key: 'vertical', shortcut: 'F6' },
  { kind: 'SetCoil', key: 'setCoil', shortcut: 'F7' },
  { kind: 'ResetCoil', key: 'resetCoil', shortcut: 'F8' },
  { kind: 'OutCoil', key: 'outCoil', shortcut: 'F9' },
  { kind: 'Reverse', key: 'reverse', shortcut: 'F10' },
  { kind: 'RisingEdge', key: 'risingEdge', shortcut: 'F11' },
  { kind: 'FallingEdge', key: 'fallingEdge', shortcut: 'F12' },
  { kind: 'Func', key: 'boxFunc', shortcut: '\\' },
];

function ToolIcon({ kind }: { kind: CellKind }) {
  const bars = <><line x1="7" y1="4" x2="7" y2="16" /><line x1="13" y1="4" x2="13" y2="16" /></>;
  const coil = <><path d="M 7 5 Q 3 10 7 15" fill="none" /><path d="M 13 5 Q 17 10 13 15" fill="none" /></>;
  let body;
  switch (kind) {
    case 'ContactA': body = bars; break;
    case 'ContactB': body = <>{bars}<line x1="5" y1="14" x2="15" y2="6" /></>; break;
    case 'LineH': body = <line x1="2" y1="10" x2="18" y2="10" />; break;
    case 'LineV': body = <line x1="10" y1="2" x2="10" y2="18" />; break;
    case 'SetCoil': body = <>{coil}<text x="10" y="13" textAnchor="middle" fontSize="8">S</text></>; break;
    case 'ResetCoil': body = <>{coil}<text x="10" y="13" textAnchor="middle" fontSize="8">R</text></>; break;
    case 'OutCoil': body = coil; break;
    case 'Reverse': body = <line x1="6" y1="15" x2="14" y2="5" />; break;
    case 'RisingEdge': body = <>{bars}<path d="M 10 5 L 8 9 L 12 9 Z" /></>; break;
    case 'FallingEdge': body = <>{bars}<path d="M 10 15 L 8 11 L 12 11 Z" /></>; break;
    default: body = <><rect x="3" y="5" width="14" height="10" rx="2" fill="none" /><line x1="3" y1="8" x2="17" y2="8" /></>;
  }
  return <svg width="20" height="20" viewBox="0 0 20 20" className="ladder-toolbar__icon" aria-hidden="true">{body}</svg>;
}

export const Toolbar = memo(function Toolbar({ disabled, focusGrid }: { disabled: boolean; focusGrid(): void }) {
  const { t } = useTranslation();
  const keys = useToolbarKeys('vertical');
  return (
    <div className="ladder-toolbar" role="toolbar" aria-orientation="vertical" aria-label={t('ladder:tool.ariaLabel')}
      onKeyDown={keys.onKeyDown} onFocus={keys.onFocus}>
      {TOOLS.map((tool, i) => {
        const label = `${t(`ladder:tool.${tool.key}Hint`)} (${tool.shortcut || t('ladder:tool.clickDrag')})`;
        return (
          <button
            key={tool.kind} type="button" className="ladder-toolbar__button" title={label} aria-label={label} disabled={disabled}
            tabIndex={keys.stop(i)} data-kind={tool.kind} draggable
            onDragStart={(e) => {
              e.dataTransfer.setData(ITEM_TYPE, tool.kind);
              e.dataTransfer.effectAllowed = 'copy';
            }}
            onClick={() => {
              applyTool(tool.kind);
              focusGrid();
            }}
          >
            <ToolIcon kind={tool.kind} />
          </button>
        );
      })}
    </div>
  );
});
