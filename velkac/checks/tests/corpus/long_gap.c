/* a long comment
1
2
3
4
5
6
7
8
9
10
11
12
*/ int after_gap;










int after_blank_lines;
struct regs_t { int TCCR1A; } regs;
void f(struct regs_t* p) { regs.TCCR1A = 1; p->TCCR1A = 2; p -> TCCR1A = 3; }
/* Only `float` and `g` are identifiers; exponents and suffixes belong to numbers. */
float g = 1.5e3f + 0x1Fu + 07 + 1e10;
