// Less common forms.
// const-internal: limit reg
// compiler-only: anonymous u callback var1 rawOdd afterRawOdd
unsigned int \
  continued;
int x = (1, 2);
int y = sizeof(int), z;
float f1 = 1.0f, f2;
int* ptr;
int& ref = x;
int arr2[2][3];
struct { int a; } anonymous;
union U { int i; float f; } u;
class Motor { public: int rpm; };
Motor m1;
int fn(int), var1;
int (*callback)(int);
const int limit PROGMEM = 5;
volatile int *const reg = 0;
signed s = 1;
unsigned u1;
short sh;
long double ld;
char16_t wide;
wchar_t wc;
const char* raw = R"(a "quoted" ; int fakeRaw = 1;)";
int valueAfterRaw;
int lastOne;
// A raw string with an odd number of quotes: the scan reads its last quote
// as the start of a literal that runs to the end of the tab.
const char* rawOdd = R"(say ")";
int afterRawOdd;
