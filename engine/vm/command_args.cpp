// Command list, argument decoding with range checks, assignment operators.
#include "engine/vm/command_args.h"

#include <cstdlib>
#include <cstring>

#include "engine/frame/engine_steps.h"
#include "engine/frame/errors.h"
#include "engine/vm/expr.h"
#include "engine/vm/sysvars.h"
#include "engine/vm/vm_errors.h"

CommandList g_command_list;
CurrentInstruction g_current_instruction;
DecodedArgs g_args_decoded;
ArgEvalTables g_arg_eval;

namespace {

// Assembles a 32-bit value from four bytes, least significant first, so the compiled data reads
// the same whatever the host byte order.
u32 read_u32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Reports the damaged-data error and returns -1, so a caller can end with `return damaged();`.
int damaged() {
  report_error_code_at(kErrCompiledDataDamaged, 1);
  return -1;
}

// A NUL-terminated text at *pos inside [0, size): its start, *pos moved past
// the NUL; null when the NUL is missing.
const char* take_text(u8* data, std::size_t size, std::size_t* pos) {
  // A *pos at or past size yields null before memchr runs, so memchr is never given a start
  // outside the buffer.
  if (*pos >= size) return nullptr;
  const void* nul = std::memchr(data + *pos, 0, size - *pos);
  if (!nul) return nullptr;
  const char* text = reinterpret_cast<const char*>(data + *pos);
  *pos = static_cast<std::size_t>(static_cast<const u8*>(nul) - data) + 1;
  return text;
}

// Falls back to "" for an id outside the list or an unnamed command, so error reports always get a
// usable string.
const char* command_name(u32 command) {
  if (command < g_command_list.count && g_command_list.commands[command].name)
    return g_command_list.commands[command].name;
  return "";
}

const char* param_name(u32 command, u32 id) {
  if (command < g_command_list.count && id < g_command_list.commands[command].param_count)
    return g_command_list.commands[command].params[id].name;
  return "";
}

// kRanges is indexed by the range code itself: entries 0-2 are never read, because codes below 3
// are handled before the table is used.
struct RangeBounds {
  i64 min, max;
};
// Codes 3-23.
constexpr RangeBounds kRanges[24] = {
    {0, 0},    {0, 0},   {0, 0},    {0, 1},    {0, 2},    {0, 3},    {1, 3},    {0, 4},
    {0, 8},    {1, 8},   {0, 15},   {0, 18},   {0, 256},  {1, 256},  {0, 512},  {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};


}  // namespace

// A 12-byte record: four single bytes, then the code length at 4-7 and the code offset at 8-11,
// both little-endian.
CommandArgRecord read_arg_record(const u8* p) {
  CommandArgRecord r;
  r.param_id = p[0];
  r.unused = p[1];
  r.arg_type = p[2];
  r.assign_op = p[3];
  r.code_length = read_u32(p + 4);
  r.code_offset = read_u32(p + 8);
  return r;
}

// Resetting to an empty CommandList sets count to 0, so command_name and param_name return ""
// until the next successful parse.
void free_command_list() {
  std::free(g_command_list.storage);
  std::free(g_command_list.param_storage);
  g_command_list = CommandList{};
}

// The layout is a 16-byte header holding the command count at byte 8. Each command then has a
// NUL-terminated name, a parameter-count byte, and for each parameter a name, a kind byte and a
// range byte. After the commands come the errno texts and a 256-byte key map. Every name points
// into the copy, so the copy lives until free_command_list.
int parse_command_list(const u8* data, std::size_t size) {
  free_command_list();
  if (!data || size < 16) return damaged();
  u32 n = read_u32(data + 8);
  if (n > kMaxCommands) return damaged();
  u8* copy = static_cast<u8*>(std::malloc(size));
  // At most 255 parameters per command.
  auto* params = static_cast<CommandParam*>(std::calloc(static_cast<std::size_t>(n) * 255 + 1, sizeof(CommandParam)));
  if (!copy || !params) {
    std::free(copy);
    std::free(params);
    report_error_code(kErrOutOfMemory, 1);
    return -1;
  }
  std::memcpy(copy, data, size);
  CommandList& list = g_command_list;
  list.storage = copy;
  list.param_storage = params;
  std::size_t pos = 16;
  CommandParam* next_param = params;
  for (u32 c = 0; c < n; ++c) {
    const char* name = take_text(copy, size, &pos);
    // The name must be followed by at least one byte, the parameter count read next.
    if (!name || pos >= size) {
      free_command_list();
      return damaged();
    }
    u32 count = copy[pos++];
    list.commands[c].name = name;
    list.commands[c].param_count = count;
    list.commands[c].params = next_param;
    for (u32 k = 0; k < count; ++k) {
      const char* pname = take_text(copy, size, &pos);
      // Each parameter needs two bytes after its name. A kind above kParamRawCode is refused.
      if (!pname || pos + 2 > size || copy[pos] > kParamRawCode) {
        free_command_list();
        return damaged();
      }
      next_param->name = pname;
      next_param->kind = copy[pos];
      next_param->range_code = copy[pos + 1];
      pos += 2;
      ++next_param;
    }
  }
  for (auto& text : list.errno_texts) {
    text = take_text(copy, size, &pos);
    if (!text) {
      free_command_list();
      return damaged();
    }
  }
  // The 256-byte key map must fit entirely within the data.
  if (pos + 256 > size) {
    free_command_list();
    return damaged();
  }
  std::memcpy(list.key_map, copy + pos, 256);
  // count is stored only after every check has passed, so a failed parse never exposes a partly
  // filled list.
  list.count = n;
  return 0;
}

// Slot 0 means the parameter was not given in this instruction, and so does a slot whose text was
// never allocated; both yield "".
const char* arg_text(u32 param_id) {
  u32 slot = arg_slot(param_id);
  if (!slot || !g_args_decoded.slots[slot].text) return "";
  return g_args_decoded.slots[slot].text;
}

// Codes 1 and 2 judge the full 64-bit value, and the error report splits it into low and high
// words. Code 0, and codes above 28, accept any value.
int check_arg_range(u32 command, u32 param_id, u32 code, i64 value) {
  const char* cname = command_name(command);
  const char* pname = param_name(command, param_id);
  auto fail_min_max = [&](i64 min, i64 max) {
    report_error_at(kErrRangeMinMax, 1, cname, pname, value, min, max);
    return -1;
  };
  if (code == 1 || code == 2) {
    i64 min = code == 1 ? 0 : 1;
    if (value >= min) return 0;
    report_error_at(kErrRangeMin, 1, cname, pname, static_cast<u32>(value), static_cast<u32>(static_cast<u64>(value) >> 32),
                    min);
    return -1;
  }
  // Codes 3-28 judge the low 32 bits only: compiled scripts write colours as
  // -1 or 0xFFFFFFFF alike, and a value whose high word is set passes on its
  // low word (the handler then sees the whole value).
  const u32 low = static_cast<u32>(static_cast<u64>(value));
  if (code >= 3 && code <= 23) {
    const RangeBounds& r = kRanges[code];
    // The unsigned subtraction makes values below min wrap to large numbers. For code 6 {1,3}: low
    // 0 gives 0xFFFFFFFF > 2 and fails; low 3 gives 2 <= 2 and passes.
    return low - static_cast<u32>(r.min) <= static_cast<u32>(r.max - r.min) ? 0 : fail_min_max(r.min, r.max);
  }
  if (code == 24) {
    // Adding 1 wraps 0xFFFFFFFF to 0, so -1 and 0..0xFFFFFF pass. 0x1000000 becomes 0x1000001 and
    // fails.
    if (low + 1u <= 0x1000000u) return 0;
    report_error_at(kErrRangeColourOrNone, 1, cname, pname, value);
    return -1;
  }
  if (code == 25) {
    if (low <= 0xFFFFFFu) return 0;
    report_error_at(kErrRangeColour, 1, cname, pname, value);
    return -1;
  }
  if (code == 26 || code == 27) {
    i32 w = 0, h = 0;
    current_logical_screen_size(&w, &h);
    // With a logical width of 640, code 26 accepts 0..639.
    i64 max = static_cast<i64>(code == 26 ? w : h) - 1;
    // A screen side of 0 leaves no valid position (max -1 refuses everything).
    return max >= 0 && low <= static_cast<u64>(max) ? 0 : fail_min_max(0, max);
  }
  if (code == 28) {
    // Read as signed, 0xFFFFFFFF is -1 and gets the negative-value error. Only 0-3 pass.
    const i32 v = static_cast<i32>(low);
    if (v < 0) {
      report_error_at(kErrRangeNegative, 1, cname, pname, value);
      return -1;
    }
    if (v >= 4) {
      report_error_at(kErrRangeTooLarge, 1, cname, pname, value, 3);
      return -1;
    }
  }
  return 0;
}

// Argument slots are numbered from 1, and slot_of_param maps a parameter id to its slot, with 0
// meaning absent. Each record is evaluated through the g_arg_eval table chosen by its parameter's
// kind and indexed by its arg_type. init_arg_eval_tables must therefore have run first. Decoding
// stops at the first failure.
int decode_command_args(u32 command) {
  DecodedArgs& d = g_args_decoded;
  std::memset(d.slot_of_param, 0, sizeof d.slot_of_param);
  d.count = 0;
  const CurrentInstruction& in = g_current_instruction;
  // Slot numbers are stored in u8, which limits an instruction to 255 records.
  if (command >= g_command_list.count || in.record_count > 255 || (in.record_count && !in.records)) return damaged();
  const CommandInfo& info = g_command_list.commands[command];
  d.count = static_cast<u8>(in.record_count);
  for (u32 slot = 1; slot <= in.record_count; ++slot) {
    const CommandArgRecord& r = in.records[slot - 1];
    DecodedSlot& s = d.slots[slot];
    if (r.param_id >= info.param_count || r.arg_type < 1 || r.arg_type > 4) return damaged();
    const CommandParam& p = info.params[r.param_id];
    // Raw-code records are not evaluated here, and some hold an instruction
    // index in their length field (loop heads): their code is checked by
    // the handler that evaluates it.
    const bool inside =
        static_cast<u64>(r.code_offset) + r.code_length <= in.expr_pool_size && (!r.code_length || in.expr_pool);
    if (!inside && p.kind != kParamRawCode) return damaged();
    s.param_id = r.param_id;
    s.arg_type = r.arg_type;
    s.assign_op = r.assign_op;
    s.code_length = r.code_length;
    s.code_offset = r.code_offset;
    s.value = 0;
    s.raw_code = nullptr;
    s.ref_var = 0;
    s.ref_element = 0;
    s.bare_ref = 0;
    // If a parameter id appears twice, the later slot replaces the earlier one in the map.
    d.slot_of_param[r.param_id] = static_cast<u8>(slot);
    static const u8 kNoCode[1] = {0};
    // Code outside the pool (allowed only for raw code) gets null. An in-pool record of length 0
    // still gets a non-null one-byte buffer.
    const u8* code = !inside ? nullptr : r.code_length ? in.expr_pool + r.code_offset : kNoCode;
    if (p.kind == kParamNumber) {
      s.value = g_arg_eval.number[r.arg_type](code, r.code_length);
      if (expr_last_failed()) return -1;
    } else if (p.kind == kParamText) {
      // A slot's text buffer is allocated once and reused by later instructions.
      if (!s.text) {
        s.text = static_cast<char*>(std::malloc(kArgTextSize));
        if (!s.text) {
          report_error_code_at(kErrOutOfMemory, 1);
          return -1;
        }
      }
      g_arg_eval.text[r.arg_type](s.text, code, r.code_length);
      if (expr_last_failed()) {
        s.text[0] = 0;
        return -1;
      }
    } else {
      s.raw_code = code;
      continue;
    }
    // Copies the reference details that evaluation left in g_expr_ref. Raw-code slots skip this
    // step and keep the zeros set above.
    s.ref_var = g_expr_ref.var_id;
    s.ref_element = g_expr_ref.element;
    s.bare_ref = g_expr_ref.bare_ref;
    if (p.kind == kParamNumber && check_arg_range(command, r.param_id, p.range_code, s.value) != 0) return -1;
  }
  return 0;
}

// Types 2 and 4 map to the double evaluators, and types 0, 1 and 3 to the integer ones. Each table
// converts the result to the form its name asks for.
void init_arg_eval_tables() {
  ArgEvalTables& t = g_arg_eval;
  t.number[0] = t.number[1] = t.number[3] = expr_eval_int;
  t.number[2] = t.number[4] = expr_eval_double_as_int;
  t.real[0] = t.real[1] = t.real[3] = expr_eval_int_as_double;
  t.real[2] = t.real[4] = expr_eval_double;
  for (auto& f : t.real_always_double) f = expr_eval_double;
  t.text[0] = t.text[1] = t.text[2] = t.text[3] = expr_eval_string;
  t.text[4] = expr_eval_string_float;
}
