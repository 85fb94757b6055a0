// The print step shared by code and ladder printing: the HTML goes into the
// hidden print container, the page's print dialog runs, and the container is
// emptied again, once, on the after-print event or when print returns,
// whichever comes first.
import './print.css';

export const PRINT_ROOT_ID = 'print-root';

/** The print container at the end of the page body, made on first use. */
export function printContainer(): HTMLElement {
  let root = document.getElementById(PRINT_ROOT_ID);
  if (!root) {
    root = document.createElement('div');
    root.id = PRINT_ROOT_ID;
    document.body.appendChild(root);
  }
  return root;
}

export function printHtml(html: string): void {
  const root = printContainer();
  root.innerHTML = html;
  let emptied = false;
  const empty = () => {
    if (emptied) return;
    emptied = true;
    window.removeEventListener('afterprint', empty);
    root.innerHTML = '';
  };
  window.addEventListener('afterprint', empty, { once: true });
  try {
    window.print();
  } finally {
    empty();
  }
}
