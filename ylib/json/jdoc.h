#pragma once
// JSON document model: a tree of value nodes that is parsed from text, built
// and changed member by member, searched by key and written back as compact
// text.
//
// Shape of a tree. A member of an object is a node that carries its own key;
// an object holds a flat list of such nodes (`children`, in insertion order,
// keys need not be unique). Array elements made by the parser carry no key.
// String payloads are held exactly as they stood between the quotes (escape
// sequences are kept and written back unchanged); keys read by the parser
// are decoded with ystrstripslashes. Texts given by a caller are held as
// given.
//
// The parser is lenient: commas between members and elements are optional,
// any one character stands where the colon belongs, "true"/"false"/"null"
// are matched as prefixes, and only what follows the parsed value is left
// unread. A number starts with a digit (no sign, no leading dot), stops at
// an exponent letter when it has no dot, saturates at INT64_MAX, and must
// not be the very last thing in the text. Objects and arrays nest at most
// jdoc_max_depth levels; deeper text fails to parse.
//
// The serializer writes every node as a self-contained text without blanks:
// a keyed object as a one-member wrapper {"key":{...}}, and an object member
// whose text begins with "{" loses its outer braces inside its parent (so a
// keyed member object stands as "key":{...} and a keyless one contributes
// its members directly). Null and array members write their key escaped
// with ystraddslashes, string members write it decoded once more, the other
// kinds write it as held. Numbers are written with six decimals and their
// trailing zeros cut down to one digit after the point. The value slot is
// never written. Trees of any depth and keys of any length are written.
//
// Ownership. A node owns its key, its string payload, its children and
// their array, and the node in its value slot; jdoc_free releases all of
// them. Texts passed in are copied. Nodes passed to jdoc_push,
// jdoc_push_object, jdoc_set_array and the key-value constructors become
// owned by the receiver (also when the receiver refuses them: they are then
// released). jdoc_set_object stores a copy and leaves its source with the
// caller. Getters return nodes and texts owned by the tree. jdoc_dumps and
// jdoc_extract_quotes return texts owned by the caller (yfree).
//
// Only objects and arrays have children; appending to a node of another
// kind is refused. Every allocation goes through the tracked allocator and
// cannot fail. Nothing here keeps process-wide state; a tree must not be
// changed by one thread while another uses it.

#include <cstdint>

// Kind codes of jdoc_t::type.
inline constexpr int32_t jdoc_kind_null = 0;
inline constexpr int32_t jdoc_kind_string = 's';
inline constexpr int32_t jdoc_kind_integer = 'i';
inline constexpr int32_t jdoc_kind_number = 'n';
inline constexpr int32_t jdoc_kind_boolean = 'b';
inline constexpr int32_t jdoc_kind_object = 'o';
inline constexpr int32_t jdoc_kind_array = 'a';

// Deepest nesting of objects and arrays the parser accepts: the outermost
// container is level 1, text that opens level jdoc_max_depth + 1 fails.
inline constexpr int jdoc_max_depth = 512;

struct jdoc_t {
    int32_t type;   // kind code, see above
    jdoc_t *value;  // owned; set only by the key-value constructors, never written
    char *key;      // owned; the name under which the node stands in an object
    union {
        char *string;       // owned; kind string
        int64_t integer;    // kind integer
        double number;      // kind number
        bool boolean;       // kind boolean
        jdoc_t **children;  // owned, exactly `count` entries; objects and arrays
    };
    uint32_t count;  // entries in children

    // The member operations below, filled in on every node.
    const char *(*get_string)(jdoc_t *object, const char *key);
    int64_t (*get_integer)(jdoc_t *object, const char *key);
    double (*get_number)(jdoc_t *object, const char *key);
    bool (*get_boolean)(jdoc_t *object, const char *key);
    jdoc_t *(*get_array)(jdoc_t *object, const char *key);
    jdoc_t *(*get_object)(jdoc_t *object, const char *key);
    jdoc_t *(*set_string)(jdoc_t *object, const char *key, const char *text);
    jdoc_t *(*set_integer)(jdoc_t *object, const char *key, int64_t value);
    jdoc_t *(*set_number)(jdoc_t *object, const char *key, double value);
    jdoc_t *(*set_boolean)(jdoc_t *object, const char *key, bool value);
    jdoc_t *(*set_array)(jdoc_t *object, const char *key, jdoc_t *array);
    jdoc_t *(*set_object)(jdoc_t *object, const char *key, jdoc_t *source);
};

// ---- Construction. Every result is a new node owned by the caller.

// An empty node of the kind; a code that is not one of the seven gives null.
[[nodiscard]] jdoc_t *jdoc_new(int32_t type);
[[nodiscard]] jdoc_t *jdoc_new_null();
// A copy of text; a null node for a null text.
[[nodiscard]] jdoc_t *jdoc_new_string(const char *text);
[[nodiscard]] jdoc_t *jdoc_new_boolean(bool value);
[[nodiscard]] jdoc_t *jdoc_new_number(double value);
[[nodiscard]] jdoc_t *jdoc_new_integer(int64_t value);
// A keyless object with value (may be null) in its value slot.
[[nodiscard]] jdoc_t *jdoc_new_object(jdoc_t *value);
// Objects with a copy of key (may be null) and a node in the value slot:
// value itself, or a new boolean, number or string (null for a null text).
[[nodiscard]] jdoc_t *jdoc_new_key_value(const char *key, jdoc_t *value);
[[nodiscard]] jdoc_t *jdoc_new_key_bool(const char *key, bool value);
[[nodiscard]] jdoc_t *jdoc_new_key_number(const char *key, double value);
[[nodiscard]] jdoc_t *jdoc_new_key_string(const char *key, const char *text);
// An empty array with a copy of key (may be null).
[[nodiscard]] jdoc_t *jdoc_new_key_array(const char *key);

// Appends child to the children of node (an object or an array); the block
// grows by one entry. Returns true when appended. A null node, or one of
// another kind, refuses the child and releases it. A null child, or node
// itself, is ignored.
bool jdoc_push(jdoc_t *node, jdoc_t *child);
bool jdoc_push_object(jdoc_t *node, jdoc_t *child);

// ---- Members by key. Keys compare as exact byte strings; keyless members
// and a null key never match. A node without children has no members.
//
// The typed setters give the first member with the key the new value; a
// member of another kind first loses its content (text, elements,
// value-slot node) and takes the setter's kind. Without such a member a new
// member with copies of key and text is appended (refused, returning null,
// when object is not an object or array). They return the member set.
jdoc_t *jdoc_set_string(jdoc_t *object, const char *key, const char *text);  // null text: null member
jdoc_t *jdoc_set_integer(jdoc_t *object, const char *key, int64_t value);
jdoc_t *jdoc_set_number(jdoc_t *object, const char *key, double value);
jdoc_t *jdoc_set_boolean(jdoc_t *object, const char *key, bool value);
// The first member with the key, or a new null member appended, loses its
// content and becomes null.
jdoc_t *jdoc_set_null(jdoc_t *object, const char *key);
// Releases and removes the first member with the key (unless it is array
// itself), gives array a copy of the key and appends it as the last member.
// An array already among object's members is moved there; it must not
// stand anywhere else in a tree. A null array, or object itself, changes
// nothing. Returns array, or null when refused.
jdoc_t *jdoc_set_array(jdoc_t *object, const char *key, jdoc_t *array);
// Appends a deep copy of source (jdoc_duplicate) as the last member, with
// kind object and a copy of the key; members with the same key stay. Always
// appends exactly one object member: a copy that was an array keeps its
// elements as members, a copy of another kind loses its content, and a null
// source or one the parser rejects (a lone number) gives an empty object.
// Returns the member, or null when refused.
jdoc_t *jdoc_set_object(jdoc_t *object, const char *key, jdoc_t *source);

// Typed getters: the first member with the key and the getter's kind. String
// and array getters also take a null member (a null payload for strings,
// the node for arrays). Missing members give null, 0, 0.0 or false.
const char *jdoc_get_string(jdoc_t *object, const char *key);
int64_t jdoc_get_integer(jdoc_t *object, const char *key);
double jdoc_get_number(jdoc_t *object, const char *key);
bool jdoc_get_boolean(jdoc_t *object, const char *key);
jdoc_t *jdoc_get_array(jdoc_t *object, const char *key);
// The first member with the key, whatever its kind.
jdoc_t *jdoc_get_object(jdoc_t *object, const char *key);

// ---- Text.

// Parses one value at *cursor. On success the cursor stands just after the
// value (what follows is not examined). On failure, for a null cursor or an
// empty text, returns null and leaves the cursor where it was.
[[nodiscard]] jdoc_t *jdoc_loads(const char **cursor);
// The recursive parser under jdoc_loads; on failure returns null and leaves
// the cursor where parsing stopped.
[[nodiscard]] jdoc_t *_jdoc_loads(const char **cursor);
// The node's text as a new owned text; null for a null node.
[[nodiscard]] char *jdoc_dumps(const jdoc_t *node);
// Writes the node's text and a line feed to standard output.
void jdoc_dumpss(const jdoc_t *node);
// The node's text parsed again; null for a null node or when the text does
// not parse (a lone number, a tree deeper than jdoc_max_depth).
[[nodiscard]] jdoc_t *jdoc_duplicate(const jdoc_t *node);
// Characters consumed by a successful parse of text (the tree is released
// at once); 0 for a null or empty text or a failed parse.
int32_t jdoc_validate(const char *text);
// Skips blanks (space, tab, line feed, carriage return) at *cursor and
// returns the position reached; null at the end of the text.
const char *jdoc_seek_string(const char **cursor);
// The cursor must stand on a double quote: anything else stops the process
// with an assertion message (a null cursor or text gives null). Returns the
// text up to the first double quote not directly preceded by a backslash,
// unchanged, as a new owned text, and moves the cursor past that quote;
// null (cursor unmoved) when the text ends first.
[[nodiscard]] char *jdoc_extract_quotes(const char **cursor);
// Releases node and everything it owns; null is allowed.
void jdoc_free(jdoc_t *node);

// The first value when present, else the second.
template <typename T>
constexpr T *jdoc_coalesce(T *first, T *second) {
    return first ? first : second;
}

// Decodes source into destination: a backslash and b, f, n, r or t become
// backspace, form feed, line feed, carriage return or tab; a backslash and
// any other character become that character; a backslash at the very end is
// dropped. destination must hold strlen(source) + 1 bytes and may be source
// itself; it is zero-terminated. Returns destination.
char *ystrstripslashes(const char *source, char *destination);
