// How a ladder cell's place is said everywhere (the grid's status line, the
// problems list and its copy text): the row number the grid draws beside
// the row and the column as the grid counts it, "R4 C11".
export function cellPlace(row: number, col: number): string {
  return `R${row} C${col}`;
}
