#!/usr/bin/env python3
"""Circles between modules: fails when modules depend on each other in a circle.

A module is a file pair in one folder (foo.h and foo.cpp), or a lone header or source. Module A
depends on module B when one of A's files includes one of B's headers ("..." includes; this shows
the ties no symbol shows, such as constexpr constants and inline code in a header), or when A's
object file leaves a symbol undefined that B's object file defines (weak definitions, such as
inline functions and templates that each user carries, tie nothing by themselves). Each strongly
connected group of two or more modules is printed with the edges that tie it, and the exit status
is then 1; 0 when there is none, 2 when the input can't be read.

usage: module-circles.py --root SRC [--skip DIR]... [--nm NM] OBJECTS...
  --root SRC  the source tree: the objects' sources and the headers they include are found in it
              (hidden folders and build folders, those with a CMakeCache.txt, are left out)
  --skip DIR  leave out the modules in SRC/DIR and their edges (a folder whose modules may tie
              each other, with its own rules)
  --nm NM     the nm to read the objects with (the cross build's own nm), default nm
  OBJECTS     object files, or @FILE for a file that lists them one a line
Each object file's source is the file of the tree whose path ends as the object's does: for
build/modules/zarn/tx/CMakeFiles/zarn_core.dir/zarn.cpp.o that is zarn/tx/zarn.cpp, the object's
folder above CMakeFiles/ joined with its path below <target>.dir/, matched over the longest tail.
"""
import argparse
import os
import re
import subprocess
import sys

SOURCE_EXT = (".cpp", ".cc", ".cxx", ".c")
HEADER_EXT = (".h", ".hpp", ".hh")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
STRONG_DEFINED = set("TDBRCG")  # text, data, bss, read-only, common, small data; not W, V, u


class InputError(Exception):
	pass


def tree_files(root):
	"""The sources and headers under root, as paths relative to it."""
	found = []
	for dirpath, dirnames, filenames in os.walk(root):
		dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and
							 not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
		for f in sorted(filenames):
			if f.endswith(SOURCE_EXT + HEADER_EXT):
				found.append(os.path.relpath(os.path.join(dirpath, f), root))
	return found


def module_of(path):
	"""zarn/tx/zarn_ring.cpp and zarn/tx/zarn_ring.h are the module zarn/tx/zarn_ring."""
	return os.path.splitext(path)[0]


def common_tail(a, b):
	"""The number of path parts a and b end with in common."""
	pa, pb = a.split("/"), b.split("/")
	n = 0
	while n < len(pa) and n < len(pb) and pa[-1 - n] == pb[-1 - n]:
		n += 1
	return n


def best_match(wanted, candidates, what):
	"""The one candidate whose path ends as wanted does over the most parts (the file name at least)."""
	scored = [(common_tail(wanted, c), c) for c in candidates]
	scored = [s for s in scored if s[0] >= 1]
	if not scored:
		return None
	top = max(s[0] for s in scored)
	best = [c for n, c in scored if n == top]
	if len(best) > 1:
		raise InputError("%s: more than one file fits: %s" % (what, ", ".join(best)))
	return best[0]


def object_source(obj, sources):
	"""The source file of an object, from its path (see the usage)."""
	path = os.path.abspath(obj).replace(os.sep, "/")
	m = re.match(r"^(.*)/CMakeFiles/[^/]+\.dir/(.*)\.o(bj)?$", path)
	wanted = (m.group(1) + "/" + m.group(2)) if m else re.sub(r"\.o(bj)?$", "", path)
	src = best_match(wanted, sources, obj)
	if src is None:
		raise InputError("%s: no source in the tree for it" % obj)
	return src


def resolve_include(includer, name, headers):
	"""The tree's header that `#include "name"` in includer names: beside the includer first, else
	the header whose path ends in name; None for a header outside the tree."""
	beside = os.path.normpath(os.path.join(os.path.dirname(includer), name))
	if beside in headers:
		return beside
	tails = [h for h in headers if h == name or h.endswith("/" + name)]
	if len(tails) > 1:
		# Of several headers of one name, the one nearest the includer.
		return best_match(os.path.dirname(includer) + "/" + os.path.basename(name), tails,
						  "%s: #include \"%s\"" % (includer, name))
	return tails[0] if tails else None


def read_symbols(nm, obj):
	"""(defined, undefined): the object's strong global definitions and its undefined symbols."""
	try:
		out = subprocess.run([nm, "-P", "-g", obj], check=True, capture_output=True, text=True).stdout
	except (OSError, subprocess.CalledProcessError) as e:
		raise InputError("%s: %s can't read it: %s" % (obj, nm, getattr(e, "stderr", None) or e))
	defined, undefined = set(), set()
	for line in out.splitlines():
		parts = line.split()
		if len(parts) < 2:
			continue
		name, kind = parts[0], parts[1]
		if kind == "U":
			undefined.add(name)
		elif kind in STRONG_DEFINED:
			defined.add(name)
	return defined, undefined


def demangle(names):
	"""The readable names, through c++filt when it is there."""
	names = list(names)
	try:
		out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
							 text=True).stdout.splitlines()
		if len(out) == len(names):
			return dict(zip(names, out))
	except (OSError, subprocess.CalledProcessError):
		pass
	return {n: n for n in names}


def strongly_connected(nodes, edges):
	"""Tarjan's strongly connected components (iterative), each a sorted list; sorted by first."""
	index, low, on_stack, stack, groups = {}, {}, set(), [], []
	counter = 0
	for start in sorted(nodes):
		if start in index:
			continue
		work = [(start, iter(sorted(edges.get(start, ()))))]
		index[start] = low[start] = counter
		counter += 1
		stack.append(start)
		on_stack.add(start)
		while work:
			node, children = work[-1]
			advanced = False
			for child in children:
				if child not in index:
					index[child] = low[child] = counter
					counter += 1
					stack.append(child)
					on_stack.add(child)
					work.append((child, iter(sorted(edges.get(child, ())))))
					advanced = True
					break
				if child in on_stack:
					low[node] = min(low[node], index[child])
			if advanced:
				continue
			work.pop()
			if work:
				parent = work[-1][0]
				low[parent] = min(low[parent], low[node])
			if low[node] == index[node]:
				group = []
				while True:
					n = stack.pop()
					on_stack.discard(n)
					group.append(n)
					if n == node:
						break
				groups.append(sorted(group))
	return sorted(groups)


def main(argv):
	ap = argparse.ArgumentParser(add_help=True, usage=__doc__.split("usage: ")[1].split("\n")[0])
	ap.add_argument("--root", required=True)
	ap.add_argument("--skip", action="append", default=[])
	ap.add_argument("--nm", default="nm")
	ap.add_argument("objects", nargs="+")
	args = ap.parse_args(argv)

	objects = []
	for a in args.objects:
		if a.startswith("@"):
			try:
				with open(a[1:]) as f:
					objects += [line.strip() for line in f if line.strip()]
			except OSError as e:
				raise InputError("%s: %s" % (a[1:], e.strerror))
		else:
			objects.append(a)
	if not objects:
		raise InputError("no object files")

	root = os.path.abspath(args.root)
	files = tree_files(root)
	sources = [f for f in files if f.endswith(SOURCE_EXT)]
	headers = set(f for f in files if f.endswith(HEADER_EXT))
	skip = [os.path.normpath(d).rstrip("/") + "/" for d in args.skip]

	def skipped(path):
		return any(path.startswith(d) for d in skip)

	# The files to read: the objects' sources and every tree header they reach.
	obj_source = {}
	for obj in objects:
		obj_source[obj] = object_source(obj, sources)
	todo = sorted(set(obj_source.values()))
	seen = set(todo)
	includes = {}  # file -> [(header, as written)]
	while todo:
		path = todo.pop()
		includes[path] = []
		try:
			with open(os.path.join(root, path), errors="replace") as f:
				lines = f.readlines()
		except OSError as e:
			raise InputError("%s: %s" % (path, e.strerror))
		for line in lines:
			m = INCLUDE_RE.match(line)
			if not m:
				continue
			header = resolve_include(path, m.group(1), headers)
			if header is None:
				continue
			includes[path].append(header)
			if header not in seen:
				seen.add(header)
				todo.append(header)

	# edges[a][b] = the reasons a depends on b.
	edges = {}
	nodes = set()

	def tie(a, b, why):
		if a == b or skipped(a) or skipped(b):
			return
		edges.setdefault(a, {}).setdefault(b, []).append(why)

	for path in seen:
		if not skipped(path):
			nodes.add(module_of(path))
		for header in includes[path]:
			tie(module_of(path), module_of(header), "%s includes %s" % (path, header))

	definer = {}  # symbol -> module
	undefined = {}  # module -> set of symbols
	for obj in objects:
		mod = module_of(obj_source[obj])
		d, u = read_symbols(args.nm, obj)
		for s in d:
			definer.setdefault(s, mod)
		undefined.setdefault(mod, set()).update(u)
	by_symbol = {}
	for mod, syms in undefined.items():
		for s in syms:
			if s in definer and definer[s] != mod:
				by_symbol.setdefault((mod, definer[s]), []).append(s)
	names = demangle(s for v in by_symbol.values() for s in v)
	for (a, b), syms in sorted(by_symbol.items()):
		readable = sorted(names[s] for s in syms)
		tie(a, b, "%s uses %s" % (a, ", ".join(readable)))

	groups = [g for g in strongly_connected(nodes, edges) if len(g) > 1]
	if not groups:
		print("module-circles: %d modules, %d ties, no circle" %
			  (len(nodes), sum(len(v) for v in edges.values())))
		return 0
	for i, group in enumerate(groups, 1):
		print("circle %d of %d: %s" % (i, len(groups), " ".join(group)))
		members = set(group)
		for a in group:
			for b in sorted(edges.get(a, {})):
				if b in members:
					print("  %s -> %s" % (a, b))
					for why in edges[a][b]:
						print("      %s" % why)
	print("module-circles: %d circle(s) between modules" % len(groups))
	return 1


if __name__ == "__main__":
	try:
		sys.exit(main(sys.argv[1:]))
	except InputError as e:
		print("module-circles: %s" % e, file=sys.stderr)
		sys.exit(2)
