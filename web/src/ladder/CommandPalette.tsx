// The command palette of the box-function editor: the catalogue by
// category, plus free-form expression examples. A click inserts the
// entry's template; the entry highlighted in the code field's completion
// list is shown here too.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CATALOGUE, CATEGORIES, type Category } from './boxfn';

export const FREE_EXPRESSIONS = ['D0 = D0 + 1', 'R0 += 1.5', 'D0 = readSensor()'];

export function Palette({ highlighted, onInsert, ticks }: { highlighted: string | null; onInsert(text: string): void; ticks: { t: number; ta: number } }) {
  const { t } = useTranslation();
  const [category, setCategory] = useState<Category | 'free'>('timer');
  const [chosen, setChosen] = useState<string | null>(null);
  const shownCategory = highlighted ? CATALOGUE.find((e) => e.keyword === highlighted)?.category ?? category : category;
  const listRef = useRef<HTMLUListElement>(null);
  useEffect(() => {
    listRef.current?.querySelector('[aria-current="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlighted, chosen, shownCategory]);
  const tick = (kw: string) => (kw.startsWith('TA') ? ticks.ta : ticks.t);
  return (
    <div className="command-palette">
      <div className="command-palette__categories">
        {[...CATEGORIES, 'free' as const].map((c) => (
          <button key={c} type="button" aria-pressed={c === shownCategory} className="command-palette__category" onClick={() => setCategory(c)}>
            {c === 'free' ? t('boxfn:palette.freeCategory') : t(`boxfnDesc:category.${c}`)}
          </button>
        ))}
      </div>
      <ul className="command-palette__items" ref={listRef}>
        {shownCategory === 'free'
          ? FREE_EXPRESSIONS.map((x) => (
            <li key={x}><button type="button" className="command-palette__item command-palette__item--free" aria-current={chosen === x}
              onClick={() => { setChosen(x); onInsert(x); }}>{x}</button></li>
          ))
          : CATALOGUE.filter((e) => e.category === shownCategory).map((e) => {
            const current = highlighted ? highlighted === e.keyword : chosen === e.template;
            const ms = tick(e.keyword);
            return (
              <li key={e.keyword}>
                <button type="button" className="command-palette__item" aria-current={current} data-keyword={e.keyword}
                  onClick={() => { setChosen(e.template); onInsert(e.template); }}>
                  <b>{e.keyword}</b> — {t(`boxfnDesc:${e.keyword}.detail`, { tickMs: ms, exampleMs: ms * 100, exampleSec: (ms * 100) / 1000 })}
                </button>
              </li>
            );
          })}
      </ul>
    </div>
  );
}

