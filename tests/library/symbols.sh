#!/usr/bin/env bash
# The names the library gives a program that links it: every global symbol that the static library
# defines lies in namespace sorvik (sorvik::internal for what is no API), and the shared library
# exports the API (sorvik:: outside sorvik::internal) alone, under a SONAME that names its binary
# interface (raised with every change of a public struct's layout).
#
# The rule, read on the mangled names: a defined global symbol (nm types A B C D G I R S T V W i u)
# is ours when it names an entity of namespace sorvik, or the vtable, typeinfo, guard variable or a
# local entity (static, lambda) of one. Weak symbols (V, W, u) of namespace std or __gnu_cxx are the
# compiler's: instantiations of standard templates and inline functions of the standard headers,
# which every program that uses them defines alike and of which the linker keeps one; a strong one
# would be a name of ours put into std. In the shared library the linker has settled them (the
# typeinfo of std::shared_ptr's control blocks, say, is exported as plain data, so that a program
# and the library agree on it): there a std:: name of any type is the compiler's. The compiler's
# too: the weak placement forms of operator new and delete (inline in <new>),
# DW.ref.__gxx_personality_v0 (the exception tables' reference to their personality routine), and
# the DW.ref. and __odr_asan. (AddressSanitizer's ODR check) symbols it adds to a name that the
# rule allows. Anything else fails the test, with its demangled name.
# Usage: symbols.sh NM LIBSORVIK.a LIBSORVIK.so SONAME
set -euo pipefail
nm_tool=$1 static=$2 shared=$3 soname=$4

# Prefixes of a mangled name up to its outermost namespace: those of a vtable, VTT, typeinfo
# and its name, guard variable, reference temporary), then a local entity's Z, then N with the
# cv- and ref-qualifiers of a member function.
prefix='^_Z(T[VTIS]|GV|GR)?Z?N?[rVKRO]*'
ours="${prefix}6sorvik"
internal="${prefix}6sorvik8internal"
standard="${prefix}(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx)"

# Prints the defined global symbols of nm's POSIX output that the rule refuses; $1: the nm types of
# the std:: names allowed, $2: a pattern that an allowed name of ours must not match (empty: none).
refused() {
  local standard_types=$1 forbidden=$2
  awk -v ours="$ours" -v forbidden="$forbidden" -v standard="$standard" -v standard_types="$standard_types" '
    NF >= 2 && $2 ~ /^[ABCDGIRSTVWiu]$/ {
      name = $1
      if (name == "DW.ref.__gxx_personality_v0") next
      if ($2 ~ /^[VWu]$/ && name ~ /^_Z(nw|na)mPv$|^_Zd[la]PvS_$/) next
      sub(/^(DW\.ref\.|__odr_asan\.)/, "", name)
      if (name ~ ours && (forbidden == "" || name !~ forbidden)) next
      if ($2 ~ standard_types && name ~ standard) next
      print $2, $1
    }' | sort -u
}

check() {  # name, refused symbols
  if [ -n "$2" ]; then
    echo "$1 defines global names outside the library's namespace:" >&2
    while read -r type name; do
      echo "  $type $(c++filt "$name")" >&2
    done <<<"$2"
    exit 1
  fi
}

static_symbols=$("$nm_tool" -P --defined-only "$static")
shared_symbols=$("$nm_tool" -P -D --defined-only "$shared")
# Guards against an empty listing (an nm that cannot read the objects) passing the test.
for listing in "$static_symbols" "$shared_symbols"; do
  grep -q '^_ZN6sorvik6EncodeE' <<<"$listing" || { echo "nm lists no sorvik::Encode" >&2; exit 1; }
done

check "$static" "$(refused '^[VWu]$' "" <<<"$static_symbols")"
check "$shared" "$(refused '.' "$internal" <<<"$shared_symbols")"
found=$(readelf -d "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$found" != "$soname" ]; then
  echo "$shared has the SONAME \"$found\", not $soname" >&2
  exit 1
fi
echo "symbols: SONAME $soname, $(grep -cE "$ours" <<<"$static_symbols") defined names of sorvik in $static, $(grep -cE "$ours" <<<"$shared_symbols") exported by $shared, none outside"
