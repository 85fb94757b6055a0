import { describe, expect, it } from 'vitest';
import type { Diagnostic } from './client';
import { buildAccepts, permissiveConversion, withBuildVerdicts } from './buildVerdicts';

// clangd's errors (its own words, notes in the message) on a corpus of
// lenient Arduino code, each with whether avr-g++ builds it with the board
// platform's flags (-fpermissive -w): measured with both compilers.
const CORPUS: Array<[string, string, string, boolean]> = [
  ["const_to_char_param", "ovl_no_viable_function_in_call", "No matching function for call to 'show'\n\nx.cpp:1:6: note: candidate function not viable: 1st argument ('const char *') would lose const qualifier", true],
  ["const_to_char_overload", "ovl_no_viable_function_in_call", "No matching function for call to 'show' (fix available)\n\nx.cpp:1:6: note: candidate function not viable: 1st argument ('const char *') would lose const qualifier", false],
  ["const_to_char_method", "ovl_no_viable_member_function_in_call", "No matching member function for call to 'print' (fix available)\n\nx.cpp:1:17: note: candidate function not viable: 1st argument ('const char *') would lose const qualifier", false],
  ["const_init", "init_conversion_failed", "Cannot initialize a variable of type 'char *' with an lvalue of type 'const char *'", true],
  ["void_ptr", "init_conversion_failed", "Cannot initialize a variable of type 'char *' with an rvalue of type 'void *'", true],
  ["int_to_enum", "init_conversion_failed", "Cannot initialize a variable of type 'Mode' with an rvalue of type 'int'", true],
  ["int_to_enum_param", "ovl_no_viable_function_in_call", "No matching function for call to 'set'\n\nx.cpp:2:6: note: candidate function not viable: no known conversion from 'int' to 'Mode' for 1st argument", true],
  ["int_to_ptr", "init_conversion_failed", "Cannot initialize a variable of type 'char *' with an rvalue of type 'int'", true],
  ["switch_cross", "switch_into_protected_scope", "Cannot jump from switch statement to this case label\n\nx.cpp:1:42: note: jump bypasses variable initialization", true],
  ["goto_cross", "goto_into_protected_scope", "Cannot jump from this goto statement to its label\n\nx.cpp:1:26: note: jump bypasses variable initialization", true],
  ["ptr_int_compare", "typecheck_comparison_of_pointer_integer", "Comparison between pointer and integer ('char *' and 'char')", true],
  ["missing_type", "missing_type_specifier", "C++ requires a type specifier for all declarations", false],
  ["real_error_args", "ovl_no_viable_function_in_call", "No matching function for call to 'f'\n\nx.cpp:1:6: note: candidate function not viable: requires single argument 'a', but 2 arguments were provided", false],
  ["real_undeclared", "undeclared_var_use", "Use of undeclared identifier 'nothere'", false],
  ["real_type", "init_conversion_failed", "Cannot initialize a variable of type 'int' with an lvalue of type 'const char[2]'", true],
  ["assign_const", "typecheck_convert_discards_qualifiers", "Assigning to 'char *' from 'const char *' discards qualifiers", true],
  ["return_const", "init_conversion_failed", "Cannot initialize return object of type 'char *' with an lvalue of type 'const char *'", true],
  ["assign_int_ptr", "typecheck_convert_int_pointer", "Incompatible integer to pointer conversion assigning to 'int *' from 'int'", true],
  ["ptr_to_int", "init_conversion_failed", "Cannot initialize a variable of type 'int' with an lvalue of type 'const char *'", true],
  ["ptr_unrelated", "init_conversion_failed", "Cannot initialize a variable of type 'int *' with an lvalue of type 'long *'", false],
  ["string_switch", "switch_into_protected_scope", "Cannot jump from switch statement to this case label\n\nx.cpp:1:50: note: jump bypasses variable initialization", true],
  ["member_init", "init_conversion_failed", "Cannot initialize a member subobject of type 'char *' with an lvalue of type 'const char *'", true],
  ["float_to_ptr", "init_conversion_failed", "Cannot initialize a variable of type 'char *' with an lvalue of type 'float'", false],
  ["struct_conv", "typecheck_nonviable_condition", "No viable conversion from 'A' to 'B'\n\nx.cpp:1:21: note: candidate constructor (the implicit copy constructor) not viable: no known conversion from 'A' to 'const B &' for 1st argument\n\nx.cpp:1:21: note: candidate constructor (the implicit move constructor) not viable: no known conversion from 'A' to 'B &&' for 1st argument", false],
  ["ctor_arg", "ovl_no_viable_function_in_init", "No matching constructor for initialization of 'W'\n\nx.cpp:1:8: note: candidate constructor (the implicit copy constructor) not viable: no known conversion from 'const char *' to 'const W' for 1st argument\n\nx.cpp:1:8: note: candidate constructor (the implicit move constructor) not viable: no known conversion from 'const char *' to 'W' for 1st argument\n\nx.cpp:1:12: note: candidate constructor not viable: 1st argument ('const char *') would lose const qualifier", true],
  ["method_single", "init_conversion_failed", "Cannot initialize a parameter of type 'char *' with an lvalue of type 'const char *'\n\nx.cpp:1:29: note: passing argument to parameter 's' here", true],
  ['assign_int_enum', 'typecheck_convert_incompatible', "Assigning to 'Mode' from incompatible type 'int'", true],
  ['assign_float_ptr', 'typecheck_convert_incompatible', "Assigning to 'char *' from incompatible type 'float'", false],
  ['pass_int_enum', 'typecheck_convert_incompatible', "Passing 'int' to parameter of incompatible type 'Mode'", true],
];

const at = (line: number, character: number) => ({ start: { line, character }, end: { line, character: character + 1 } });

describe('buildVerdicts', () => {
  it.each(CORPUS)('%s: the build accepts it = %s', (_name, code, message, accepted) => {
    expect(buildAccepts({ range: at(0, 0), severity: 1, code, message })).toBe(accepted);
  });

  it('leaves warnings, notes and errors without a code alone', () => {
    expect(buildAccepts({ range: at(0, 0), severity: 2, code: 'switch_into_protected_scope', message: 'x' })).toBe(false);
    expect(buildAccepts({ range: at(0, 0), message: 'Use of undeclared identifier' })).toBe(false);
  });

  it('converts as gcc -fpermissive does', () => {
    const cases: Array<[string, string, boolean]> = [
      ['const char *', 'char *', true],
      ['const char[6]', 'char *', true],
      ['void *', 'uint8_t *', true],
      ['int', 'char *', true],
      ['char *', 'unsigned int', true],
      ['int', 'Mode', true],
      ['long *', 'int *', false],
      ['float', 'char *', false],
      ['double', 'Mode', false],
      ['int', 'int &', false],
    ];
    for (const [from, to, ok] of cases) expect(permissiveConversion(from, to), `${from} -> ${to}`).toBe(ok);
  });

  it('drops an accepted error with the notes clangd lists of it, and keeps the rest', () => {
    const error: Diagnostic = {
      range: at(5, 32), severity: 1, code: 'ovl_no_viable_function_in_call',
      message: "No matching function for call to 'show'\n\nx.ino:5:6: note: candidate function not viable: 1st argument ('const char *') would lose const qualifier",
    };
    const note: Diagnostic = {
      range: at(4, 5), severity: 3,
      message: "Candidate function not viable: 1st argument ('const char *') would lose const qualifier\n\nx.ino:6:33: error: no matching function for call to 'show'",
    };
    const real: Diagnostic = { range: at(7, 2), severity: 1, code: 'undeclared_var_use', message: "Use of undeclared identifier 'nothere'" };
    const otherNote: Diagnostic = { range: at(1, 0), severity: 3, message: 'Candidate x\n\nx.ino:8:3: error: something else' };
    expect(withBuildVerdicts([error, note, real, otherNote])).toEqual([real, otherNote]);
    const clean = [real];
    expect(withBuildVerdicts(clean)).toBe(clean);
  });
});
