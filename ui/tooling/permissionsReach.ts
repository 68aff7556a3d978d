// What each entry page can reach of the desktop host: the application commands, the "host:"
// services, the events it emits and the events it listens to. The walk starts at the entry module
// and follows only code that can run: every module of the static import graph runs its top-level
// statements; functions, classes and top-level constants count once something reachable names
// them; a top-level constant object (the command groups, HOST_COMMANDS) counts property by property
// while it is only ever used as `object.property`. A name handed to `invoke`, `emit` or `listen`
// must be a literal the compiler can see (directly, through a constant, a literal type, a table of
// literals, or a template with a literal head, which reaches every name with that head); anything
// else is reported as an error rather than guessed.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import ts from "typescript";
import type { Plugin } from "vite";

export type NameKind = "call" | "emit" | "receive";

/** What one entry page reaches. Names ending in "*" stand for every name with that head. */
export interface PageReach {
  commands: string[];
  host: string[];
  emit: string[];
  receive: string[];
}

export interface ReachOptions {
  /** Source files of the program (the entry modules and everything they import must be among them). */
  rootNames: string[];
  compilerOptions: ts.CompilerOptions;
  /** Page name -> entry module path. */
  entries: Record<string, string>;
  /** The module that declares the three base functions `invoke`, `emit` and `listen`. */
  bridgeModule: string;
}

/** Calls the bridge answers itself for every window (listener bookkeeping), never in a permission set. */
export const BRIDGE_SERVICES = new Set(["host:event.listen", "host:event.unlisten"]);
const HOST_PREFIX = "host:";

type Step = "each" | number | string;
interface SinkParam {
  index: number;
  path: Step[];
  kind: NameKind;
}
type Names = { names: string[] } | { error: string };

/** Thrown with every name the walk could not see, each with its place in the sources. */
export class ComputedNameError extends Error {
  constructor(readonly problems: string[]) {
    super(`Names the permission check cannot see:\n${problems.join("\n")}`);
  }
}

function unwrap(expr: ts.Expression): ts.Expression {
  let current = expr;
  for (;;) {
    if (
      ts.isParenthesizedExpression(current) ||
      ts.isAsExpression(current) ||
      ts.isSatisfiesExpression(current) ||
      ts.isNonNullExpression(current) ||
      ts.isTypeAssertionExpression(current)
    ) {
      current = current.expression;
    } else {
      return current;
    }
  }
}

function isFunctionLike(node: ts.Node): node is ts.SignatureDeclaration & { body?: ts.Node } {
  return (
    ts.isFunctionDeclaration(node) ||
    ts.isFunctionExpression(node) ||
    ts.isArrowFunction(node) ||
    ts.isMethodDeclaration(node) ||
    ts.isConstructorDeclaration(node) ||
    ts.isGetAccessorDeclaration(node) ||
    ts.isSetAccessorDeclaration(node)
  );
}

function isConstDeclaration(decl: ts.VariableDeclaration): boolean {
  return ts.isVariableDeclarationList(decl.parent) && (decl.parent.flags & ts.NodeFlags.Const) !== 0;
}

/** True when evaluating `expr` runs code (a call, `new`, a tagged template), not counting function bodies. */
function runsCode(expr: ts.Node): boolean {
  let found = false;
  const visit = (node: ts.Node): void => {
    if (found || isFunctionLike(node) || ts.isClassLike(node)) return;
    if (ts.isCallExpression(node) || ts.isNewExpression(node) || ts.isTaggedTemplateExpression(node) || ts.isAwaitExpression(node)) {
      found = true;
      return;
    }
    ts.forEachChild(node, visit);
  };
  visit(expr);
  return found;
}

function place(node: ts.Node): string {
  const file = node.getSourceFile();
  const { line, character } = file.getLineAndCharacterOfPosition(node.getStart());
  return `${file.fileName}:${line + 1}:${character + 1}`;
}

class Walker {
  private readonly checker: ts.TypeChecker;
  private readonly sinkMemo = new Map<ts.Node, SinkParam[]>();
  private readonly sinkInProgress = new Set<ts.Node>();
  private readonly baseSinks = new Map<ts.Node, SinkParam[]>();
  // Per page:
  private loaded = new Set<ts.SourceFile>();
  private scanned = new Set<ts.Node>();
  private found = new Map<NameKind, Set<string>>();
  // Functions of object literals typed by one of our interfaces (a store's actions): they count
  // once the interface member is used. Member declaration -> functions waiting for that use.
  private usedMembers = new Set<ts.Node>();
  private waiting = new Map<ts.Node, ts.Node[]>();
  private readonly problems = new Set<string>();

  constructor(
    private readonly program: ts.Program,
    bridgeModule: string,
  ) {
    this.checker = program.getTypeChecker();
    const bridge = program.getSourceFile(bridgeModule);
    if (!bridge) throw new Error(`The bridge module ${bridgeModule} is not part of the program`);
    const kinds: Record<string, NameKind> = { invoke: "call", emit: "emit", listen: "receive" };
    for (const statement of bridge.statements) {
      if (ts.isFunctionDeclaration(statement) && statement.name && statement.name.text in kinds) {
        this.baseSinks.set(statement, [{ index: 0, path: [], kind: kinds[statement.name.text]! }]);
      }
    }
    if (this.baseSinks.size !== 3) throw new Error(`${bridgeModule} must declare invoke, emit and listen`);
  }

  reachOf(entry: string): PageReach {
    const file = this.program.getSourceFile(entry);
    if (!file) throw new Error(`The entry module ${entry} is not part of the program`);
    this.loaded = new Set();
    this.scanned = new Set();
    this.usedMembers = new Set();
    this.waiting = new Map();
    this.found = new Map([
      ["call", new Set()],
      ["emit", new Set()],
      ["receive", new Set()],
    ]);
    this.loadModule(file);
    const calls = [...this.found.get("call")!].filter((name) => !BRIDGE_SERVICES.has(name));
    const sorted = (names: Iterable<string>) => [...names].sort();
    return {
      commands: sorted(calls.filter((name) => !name.startsWith(HOST_PREFIX))),
      host: sorted(calls.filter((name) => name.startsWith(HOST_PREFIX))),
      emit: sorted(this.found.get("emit")!),
      receive: sorted(this.found.get("receive")!),
    };
  }

  problemsFound(): string[] {
    return [...this.problems].sort();
  }

  private ours(file: ts.SourceFile): boolean {
    return !file.isDeclarationFile && !this.program.isSourceFileFromExternalLibrary(file) && !file.fileName.includes("/node_modules/");
  }

  private resolveModule(specifier: string, from: ts.SourceFile): ts.SourceFile | undefined {
    const resolved = ts.resolveModuleName(specifier, from.fileName, this.program.getCompilerOptions(), ts.sys).resolvedModule;
    if (!resolved) return undefined;
    const file = this.program.getSourceFile(resolved.resolvedFileName);
    return file && this.ours(file) ? file : undefined;
  }

  // ---- modules ----

  private loadModule(file: ts.SourceFile): void {
    if (this.loaded.has(file) || !this.ours(file)) return;
    this.loaded.add(file);
    for (const statement of file.statements) {
      if (ts.isImportDeclaration(statement)) {
        if (statement.importClause?.isTypeOnly) continue;
        const target = this.resolveModule((statement.moduleSpecifier as ts.StringLiteral).text, file);
        if (target) this.loadModule(target);
      } else if (ts.isExportDeclaration(statement)) {
        if (statement.isTypeOnly || !statement.moduleSpecifier) continue;
        const target = this.resolveModule((statement.moduleSpecifier as ts.StringLiteral).text, file);
        if (target) this.loadModule(target);
      } else if (
        ts.isFunctionDeclaration(statement) ||
        ts.isClassDeclaration(statement) ||
        ts.isInterfaceDeclaration(statement) ||
        ts.isTypeAliasDeclaration(statement) ||
        ts.isModuleDeclaration(statement) ||
        ts.isEnumDeclaration(statement)
      ) {
        continue; // counted once named
      } else if (ts.isVariableStatement(statement)) {
        for (const decl of statement.declarationList.declarations) {
          if (decl.initializer && runsCode(decl.initializer)) this.scan(decl);
        }
      } else if (ts.isExportAssignment(statement)) {
        if (!ts.isIdentifier(unwrap(statement.expression))) this.scan(statement.expression);
      } else {
        this.scan(statement);
      }
    }
  }

  private reachWholeModule(file: ts.SourceFile): void {
    this.loadModule(file);
    for (const statement of file.statements) {
      if (ts.isVariableStatement(statement)) {
        for (const decl of statement.declarationList.declarations) this.scan(decl);
      } else if (ts.isFunctionDeclaration(statement) || ts.isClassDeclaration(statement) || ts.isEnumDeclaration(statement)) {
        this.scan(statement);
      } else if (ts.isExportAssignment(statement)) {
        this.scan(statement.expression);
      }
    }
  }

  // ---- declarations ----

  /** A top-level `const X = { ... }` without a declared type: its properties count one by one. */
  private lazyObjectOf(decl: ts.Node): ts.ObjectLiteralExpression | undefined {
    if (!ts.isVariableDeclaration(decl) || !decl.initializer || decl.type || !isConstDeclaration(decl)) return undefined;
    if (!ts.isVariableStatement(decl.parent.parent) || !ts.isSourceFile(decl.parent.parent.parent)) return undefined;
    let init: ts.Expression = decl.initializer;
    while (ts.isParenthesizedExpression(init) || (ts.isAsExpression(init) && ts.isConstTypeReference(init.type))) init = init.expression;
    return ts.isObjectLiteralExpression(init) ? init : undefined;
  }

  private reachDecl(decl: ts.Node): void {
    const file = decl.getSourceFile();
    if (!this.ours(file)) return;
    this.loadModule(file);
    if (ts.isSourceFile(decl)) return this.reachWholeModule(decl);
    if (
      ts.isMethodDeclaration(decl) ||
      ts.isConstructorDeclaration(decl) ||
      ts.isGetAccessorDeclaration(decl) ||
      ts.isSetAccessorDeclaration(decl) ||
      ts.isPropertyDeclaration(decl)
    ) {
      if (ts.isClassLike(decl.parent)) return this.scan(decl.parent);
      return this.scan(decl);
    }
    if (ts.isFunctionDeclaration(decl) || ts.isClassLike(decl) || ts.isEnumDeclaration(decl)) return this.scan(decl);
    if (ts.isEnumMember(decl)) return this.scan(decl.parent);
    if (ts.isVariableDeclaration(decl)) return this.scan(decl); // its initializer, and what a pattern takes out
    if (ts.isBindingElement(decl)) {
      let root: ts.Node = decl;
      while (ts.isBindingElement(root) || ts.isObjectBindingPattern(root) || ts.isArrayBindingPattern(root)) root = root.parent;
      if (ts.isVariableDeclaration(root)) this.reachDecl(root);
      return;
    }
    if (ts.isPropertyAssignment(decl) || ts.isShorthandPropertyAssignment(decl)) return this.scan(decl);
    if (ts.isExportAssignment(decl)) return this.scan(decl.expression);
    if (ts.isExportSpecifier(decl) || ts.isImportSpecifier(decl) || ts.isImportClause(decl) || ts.isNamespaceImport(decl)) {
      const symbol = this.checker.getSymbolAtLocation(decl.name ?? decl);
      if (symbol) this.reachSymbol(symbol);
    }
    // Parameters, types, interfaces and signatures run nothing.
  }

  private aliased(symbol: ts.Symbol): ts.Symbol {
    return symbol.flags & ts.SymbolFlags.Alias ? this.checker.getAliasedSymbol(symbol) : symbol;
  }

  private reachSymbol(symbol: ts.Symbol): void {
    for (const decl of this.aliased(symbol).declarations ?? []) this.reachDecl(decl);
  }

  // ---- scanning reachable code ----

  private scan(node: ts.Node): void {
    if (this.scanned.has(node)) return;
    this.scanned.add(node);
    this.visit(node);
  }

  private visit(node: ts.Node): void {
    if (ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node) || ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (ts.isTypeNode(node) && !(ts.isExpressionWithTypeArguments(node) && ts.isHeritageClause(node.parent))) return;
    if (ts.isIdentifier(node)) return this.onIdentifier(node);
    if (ts.isShorthandPropertyAssignment(node)) {
      const value = this.checker.getShorthandAssignmentValueSymbol(node);
      if (value) this.onValueUse(node.name, value);
    }
    if (ts.isObjectLiteralExpression(node)) return this.visitObjectLiteral(node);
    if (ts.isBindingElement(node) && ts.isObjectBindingPattern(node.parent)) this.onBindingProperty(node);
    if (ts.isElementAccessExpression(node)) this.onElementAccess(node);
    // A spread copies every member under names another type may declare: count them all.
    if (ts.isSpreadAssignment(node) || ts.isJsxSpreadAttribute(node)) this.useAllMembers(this.checker.getTypeAtLocation(node.expression));
    if (ts.isCallExpression(node)) {
      if (node.expression.kind === ts.SyntaxKind.ImportKeyword) this.onDynamicImport(node);
      else this.onCall(node);
    }
    ts.forEachChild(node, (child) => this.visit(child));
  }

  /** Member signatures of our own interfaces that a property of `literal` implements. */
  private implementedMembers(literal: ts.ObjectLiteralExpression, property: ts.ObjectLiteralElementLike): ts.Node[] {
    if (!property.name || !(ts.isIdentifier(property.name) || ts.isStringLiteral(property.name))) return [];
    const contextual = this.checker.getContextualType(literal);
    const member = contextual?.getProperty(property.name.text);
    const decls = member?.declarations ?? [];
    const ownSignature = (decl: ts.Node) => (ts.isPropertySignature(decl) || ts.isMethodSignature(decl)) && this.ours(decl.getSourceFile());
    return decls.length > 0 && decls.every(ownSignature) ? decls : [];
  }

  private visitObjectLiteral(literal: ts.ObjectLiteralExpression): void {
    for (const property of literal.properties) {
      const fn = ts.isMethodDeclaration(property)
        ? property
        : ts.isPropertyAssignment(property) && (ts.isArrowFunction(unwrap(property.initializer)) || ts.isFunctionExpression(unwrap(property.initializer)))
          ? property.initializer
          : undefined;
      const members = fn ? this.implementedMembers(literal, property) : [];
      if (members.length === 0) {
        this.visit(property);
      } else if (members.some((member) => this.usedMembers.has(member))) {
        this.scan(fn!);
      } else {
        for (const member of members) this.waiting.set(member, [...(this.waiting.get(member) ?? []), fn!]);
      }
    }
  }

  private useMember(member: ts.Node): void {
    if (this.usedMembers.has(member)) return;
    this.usedMembers.add(member);
    const functions = this.waiting.get(member) ?? [];
    this.waiting.delete(member);
    for (const fn of functions) this.scan(fn);
  }

  private onDynamicImport(call: ts.CallExpression): void {
    const specifier = call.arguments[0] && unwrap(call.arguments[0]);
    if (!specifier || !ts.isStringLiteralLike(specifier)) {
      this.problems.add(`${place(call)}: a module imported by a computed name`);
      return;
    }
    const target = this.resolveModule(specifier.text, call.getSourceFile());
    if (target) this.reachWholeModule(target);
  }

  private onIdentifier(id: ts.Identifier): void {
    const parent = id.parent;
    // The name a declaration introduces is not a use.
    if (
      (ts.isVariableDeclaration(parent) ||
        ts.isFunctionDeclaration(parent) ||
        ts.isClassLike(parent) ||
        ts.isParameter(parent) ||
        ts.isPropertyAssignment(parent) ||
        ts.isMethodDeclaration(parent) ||
        ts.isPropertyDeclaration(parent) ||
        ts.isBindingElement(parent) ||
        ts.isGetAccessorDeclaration(parent) ||
        ts.isSetAccessorDeclaration(parent) ||
        ts.isEnumMember(parent) ||
        ts.isLabeledStatement(parent) ||
        ts.isJsxAttribute(parent) ||
        ts.isShorthandPropertyAssignment(parent)) &&
      (parent as { name?: ts.Node }).name === id
    ) {
      return;
    }
    if (ts.isBindingElement(parent) && parent.propertyName === id) return; // the element counts it
    const symbol = this.checker.getSymbolAtLocation(id);
    if (!symbol) return;
    if (ts.isPropertyAccessExpression(parent) && parent.name === id) return this.onPropertyUse(id, symbol);
    this.onValueUse(id, symbol);
  }

  /** `const { a } = x` and `const { a: b } = x`: the property `a` of x's type. */
  private onBindingProperty(element: ts.BindingElement): void {
    const name = element.propertyName ?? element.name;
    if (element.dotDotDotToken || (!ts.isIdentifier(name) && !ts.isStringLiteral(name))) {
      // `{ ...rest }` or `{ [key]: value }`: any of its properties.
      return this.useAllMembers(this.checker.getTypeAtLocation(element.parent));
    }
    const property = this.checker.getTypeAtLocation(element.parent).getProperty(name.text);
    if (property) this.onPropertyUse(name, property);
  }

  /** `x["a"]` is `x.a`; `x[key]` may be any property of x. */
  private onElementAccess(access: ts.ElementAccessExpression): void {
    const key = access.argumentExpression;
    if (ts.isStringLiteralLike(key)) {
      const property = this.checker.getSymbolAtLocation(key);
      if (property) this.onPropertyUse(key, property);
      return;
    }
    this.useAllMembers(this.checker.getTypeAtLocation(access.expression));
  }

  private useAllMembers(type: ts.Type): void {
    for (const property of type.getProperties()) {
      for (const decl of property.declarations ?? []) {
        if ((ts.isPropertySignature(decl) || ts.isMethodSignature(decl)) && this.ours(decl.getSourceFile())) this.useMember(decl);
      }
    }
  }

  private onPropertyUse(id: ts.Identifier | ts.StringLiteralLike, symbol: ts.Symbol): void {
    for (const decl of this.aliased(symbol).declarations ?? []) {
      if (ts.isPropertySignature(decl) || ts.isMethodSignature(decl)) {
        this.useMember(decl);
        continue;
      }
      this.checkSinkUse(id, decl);
      this.reachDecl(decl);
    }
  }

  private onValueUse(id: ts.Identifier, symbol: ts.Symbol): void {
    for (const decl of this.aliased(symbol).declarations ?? []) {
      this.checkSinkUse(id, decl);
      const usedByProperty = ts.isPropertyAccessExpression(id.parent) && id.parent.expression === id;
      if (usedByProperty && this.lazyObjectOf(decl)) continue; // the property counts on its own
      this.reachDecl(decl);
    }
  }

  // ---- sinks ----

  private functionOf(decl: ts.Node): ts.Node | undefined {
    if (ts.isFunctionDeclaration(decl) || ts.isMethodDeclaration(decl)) return decl;
    if ((ts.isVariableDeclaration(decl) || ts.isPropertyAssignment(decl) || ts.isPropertyDeclaration(decl)) && decl.initializer) {
      const init = unwrap(decl.initializer);
      if (ts.isArrowFunction(init) || ts.isFunctionExpression(init)) return init;
    }
    return undefined;
  }

  private calleeOf(call: ts.CallExpression): ts.Node | undefined {
    const callee = unwrap(call.expression);
    const at = ts.isPropertyAccessExpression(callee) ? callee.name : callee;
    const symbol = this.checker.getSymbolAtLocation(at);
    if (!symbol) return undefined;
    for (const decl of this.aliased(symbol).declarations ?? []) {
      const fn = this.functionOf(decl);
      if (fn) return fn;
    }
    return undefined;
  }

  private sinkParamsOf(fn: ts.Node): SinkParam[] {
    const base = this.baseSinks.get(fn);
    if (base) return base;
    const known = this.sinkMemo.get(fn);
    if (known) return known;
    if (this.sinkInProgress.has(fn)) return [];
    this.sinkInProgress.add(fn);
    const params: SinkParam[] = [];
    const visit = (node: ts.Node): void => {
      if (ts.isCallExpression(node)) {
        const callee = this.calleeOf(node);
        if (callee) {
          for (const sink of this.sinkParamsOf(callee)) {
            const arg = node.arguments[sink.index];
            const origin = arg && this.paramOrigin(arg, fn);
            if (origin) params.push({ index: origin.index, path: [...origin.path, ...sink.path], kind: sink.kind });
          }
        }
      }
      ts.forEachChild(node, visit);
    };
    const body = (fn as { body?: ts.Node }).body;
    if (body) visit(body);
    this.sinkInProgress.delete(fn);
    this.sinkMemo.set(fn, params);
    return params;
  }

  /** Where in `fn`'s parameters the value of `expr` comes from, if it does. */
  private paramOrigin(expr: ts.Expression, fn: ts.Node): { index: number; path: Step[] } | undefined {
    const node = unwrap(expr);
    if (ts.isPropertyAccessExpression(node)) {
      const base = this.paramOrigin(node.expression, fn);
      return base && { index: base.index, path: [...base.path, node.name.text] };
    }
    if (ts.isElementAccessExpression(node) && ts.isNumericLiteral(node.argumentExpression)) {
      const base = this.paramOrigin(node.expression, fn);
      return base && { index: base.index, path: [...base.path, Number(node.argumentExpression.text)] };
    }
    if (!ts.isIdentifier(node)) return undefined;
    const decl = this.checker.getSymbolAtLocation(node)?.valueDeclaration;
    if (!decl) return undefined;
    if (ts.isParameter(decl)) {
      const owner = decl.parent as ts.SignatureDeclaration;
      return owner === fn ? { index: owner.parameters.indexOf(decl), path: [] } : undefined;
    }
    if (ts.isVariableDeclaration(decl) && ts.isIdentifier(decl.name) && decl.initializer) {
      return this.paramOrigin(decl.initializer, fn);
    }
    if (ts.isBindingElement(decl)) {
      const steps: Step[] = [];
      let current: ts.Node = decl;
      while (ts.isBindingElement(current)) {
        const pattern: ts.BindingPattern = current.parent;
        if (ts.isArrayBindingPattern(pattern)) steps.unshift(pattern.elements.indexOf(current));
        else steps.unshift(((current.propertyName ?? current.name) as ts.Identifier).text);
        current = pattern.parent;
      }
      if (ts.isParameter(current)) {
        const owner = current.parent as ts.SignatureDeclaration;
        return owner === fn ? { index: owner.parameters.indexOf(current), path: steps } : undefined;
      }
      if (ts.isVariableDeclaration(current)) {
        const loop = current.parent.parent;
        if (ts.isForOfStatement(loop)) {
          const base = this.paramOrigin(loop.expression, fn);
          return base && { index: base.index, path: [...base.path, "each", ...steps] };
        }
        if (current.initializer) {
          const base = this.paramOrigin(current.initializer, fn);
          return base && { index: base.index, path: [...base.path, ...steps] };
        }
      }
    }
    return undefined;
  }

  /** A function that passes names on may only be called, never handed around as a value. */
  private checkSinkUse(id: ts.Identifier | ts.StringLiteralLike, decl: ts.Node): void {
    const fn = this.functionOf(decl);
    if (!fn || this.sinkParamsOf(fn).length === 0) return;
    let callee: ts.Node = id;
    if (ts.isPropertyAccessExpression(id.parent) && id.parent.name === id) callee = id.parent;
    if (ts.isElementAccessExpression(id.parent) && id.parent.argumentExpression === id) callee = id.parent;
    while (ts.isParenthesizedExpression(callee.parent) || ts.isNonNullExpression(callee.parent)) callee = callee.parent;
    const parent = callee.parent;
    if (ts.isCallExpression(parent) && parent.expression === callee) return;
    if (ts.isTypeOfExpression(parent)) return;
    this.problems.add(`${place(id)}: ${id.text} passes names to the host and is used other than by a call`);
  }

  /** True when `arg` is a parameter (of any enclosing function) that function passes on as a name. */
  private passedOn(call: ts.CallExpression, arg: ts.Expression): boolean {
    for (let current = call.parent; current; current = current.parent) {
      if (!isFunctionLike(current)) continue;
      const origin = this.paramOrigin(arg, current);
      if (origin && this.sinkParamsOf(current).some((p) => p.index === origin.index)) return true;
    }
    return false;
  }

  private onCall(call: ts.CallExpression): void {
    const callee = this.calleeOf(call);
    if (!callee) return;
    for (const sink of this.sinkParamsOf(callee)) {
      const arg = call.arguments[sink.index];
      if (!arg) {
        this.problems.add(`${place(call)}: no name given`);
        continue;
      }
      // Passed on by a function that is itself a sink: its callers name it.
      if (this.passedOn(call, arg)) continue;
      const result = this.resolveAt(arg, sink.path);
      if ("error" in result) {
        this.problems.add(`${place(arg)}: ${result.error}`);
        continue;
      }
      for (const name of result.names) this.found.get(sink.kind)!.add(name);
    }
  }

  // ---- names ----

  private constInitializer(expr: ts.Expression): ts.Expression | undefined {
    const at = ts.isPropertyAccessExpression(expr) ? expr.name : expr;
    const symbol = this.checker.getSymbolAtLocation(at);
    if (!symbol) return undefined;
    for (const decl of this.aliased(symbol).declarations ?? []) {
      if (ts.isVariableDeclaration(decl) && isConstDeclaration(decl) && decl.initializer) return decl.initializer;
      if (ts.isPropertyAssignment(decl) && ts.isObjectLiteralExpression(decl.parent)) return decl.initializer;
      if (ts.isEnumMember(decl) && decl.initializer) return decl.initializer;
    }
    return undefined;
  }

  private resolveAt(expr: ts.Expression, path: Step[]): Names {
    if (path.length === 0) return this.namesOf(expr);
    const node = unwrap(expr);
    if (ts.isIdentifier(node) || ts.isPropertyAccessExpression(node)) {
      const init = this.constInitializer(node);
      if (init) return this.resolveAt(init, path);
    }
    const [step, ...rest] = path;
    if (ts.isArrayLiteralExpression(node)) {
      if (step === "each") {
        const names: string[] = [];
        for (const element of node.elements) {
          const part = ts.isSpreadElement(element) ? this.resolveAt(element.expression, path) : this.resolveAt(element, rest);
          if ("error" in part) return part;
          names.push(...part.names);
        }
        return { names };
      }
      if (typeof step === "number" && node.elements[step] && !ts.isSpreadElement(node.elements[step]!)) {
        return this.resolveAt(node.elements[step]!, rest);
      }
    }
    if (ts.isObjectLiteralExpression(node) && typeof step === "string") {
      for (const property of node.properties) {
        if (ts.isPropertyAssignment(property) && ts.isIdentifier(property.name) && property.name.text === step) {
          return this.resolveAt(property.initializer, rest);
        }
      }
    }
    return { error: `a name computed at run time (${node.getText().slice(0, 60)})` };
  }

  private namesOf(expr: ts.Expression): Names {
    const node = unwrap(expr);
    if (ts.isStringLiteralLike(node)) return { names: [node.text] };
    if (ts.isTemplateExpression(node)) {
      return node.head.text ? { names: [`${node.head.text}*`] } : { error: "a template name without a literal head" };
    }
    if (ts.isConditionalExpression(node)) {
      const a = this.namesOf(node.whenTrue);
      const b = this.namesOf(node.whenFalse);
      if ("error" in a) return a;
      if ("error" in b) return b;
      return { names: [...a.names, ...b.names] };
    }
    if (ts.isIdentifier(node) || ts.isPropertyAccessExpression(node)) {
      const init = this.constInitializer(node);
      if (init) return this.namesOf(init);
    }
    const fromType = this.namesOfType(this.checker.getTypeAtLocation(node));
    if (fromType) return { names: fromType };
    return { error: `a name computed at run time (${node.getText().slice(0, 60)})` };
  }

  private namesOfType(type: ts.Type): string[] | undefined {
    if (type.isStringLiteral()) return [type.value];
    if (type.flags & ts.TypeFlags.TemplateLiteral) {
      const head = (type as ts.TemplateLiteralType).texts[0];
      return head ? [`${head}*`] : undefined;
    }
    if (type.isUnion()) {
      const names: string[] = [];
      for (const member of type.types) {
        const part = this.namesOfType(member);
        if (!part) return undefined;
        names.push(...part);
      }
      return names;
    }
    return undefined;
  }
}

/** Walks every entry page; throws `ComputedNameError` when a name cannot be seen. */
export function analyseReach(options: ReachOptions): Record<string, PageReach> {
  const program = ts.createProgram({ rootNames: options.rootNames, options: options.compilerOptions });
  const walker = new Walker(program, options.bridgeModule);
  const pages: Record<string, PageReach> = {};
  for (const [page, entry] of Object.entries(options.entries)) pages[page] = walker.reachOf(entry);
  const problems = walker.problemsFound();
  if (problems.length > 0) throw new ComputedNameError(problems);
  return pages;
}

// ---- the application's pages ----

/** Each window's label pattern and the HTML page its windows load (the entry module is in the page). */
export const WINDOW_PAGES: ReadonlyArray<{ label: string; page: string; html: string }> = [
  { label: "main", page: "main", html: "index.html" },
  { label: "palette", page: "palette", html: "palette.html" },
  { label: "toast-*", page: "toast", html: "toast.html" },
  { label: "diff-*", page: "diff", html: "diff.html" },
  { label: "file-viewer-*", page: "file-viewer", html: "file-viewer.html" },
  { label: "tray-panel", page: "tray-panel", html: "tray-panel.html" },
];

/** The module a page starts: the source of its one module script. */
export function entryModuleOf(htmlPath: string): string {
  const html = readFileSync(htmlPath, "utf8");
  const match = /<script[^>]*type="module"[^>]*src="([^"]+)"/.exec(html);
  if (!match) throw new Error(`${htmlPath} has no module script`);
  return resolve(dirname(htmlPath), `.${match[1]}`);
}

/** Reach of every page of the front end in `uiRoot` (the folder of tsconfig.json). */
export function analyseFrontEnd(uiRoot: string): Record<string, PageReach> {
  const configPath = resolve(uiRoot, "tsconfig.json");
  const config = ts.readConfigFile(configPath, ts.sys.readFile);
  if (config.error) throw new Error(ts.flattenDiagnosticMessageText(config.error.messageText, "\n"));
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, uiRoot);
  const entries: Record<string, string> = {};
  for (const { page, html } of WINDOW_PAGES) entries[page] = entryModuleOf(resolve(uiRoot, html));
  // Only the pages' own sources: the test and tooling types would only slow the walk down.
  return analyseReach({
    rootNames: Object.values(entries),
    compilerOptions: { ...parsed.options, noEmit: true, types: ["vite/client"] },
    entries,
    bridgeModule: resolve(uiRoot, "src/lib/bridge.ts"),
  });
}

/** Where the build writes what each page reaches, beside the built pages (not embedded). */
export const REACH_REPORT = "dist-info/permissions-reach.json";

/** Writes the report after each production build; a name the walk cannot see fails the build. */
export function permissionsReach(): Plugin {
  let uiRoot = "";
  return {
    name: "tessary-permissions-reach",
    apply: "build",
    configResolved(config) {
      uiRoot = config.root;
    },
    closeBundle() {
      const pages = analyseFrontEnd(uiRoot);
      const windows = WINDOW_PAGES.map(({ label, page }) => ({ label, page, ...pages[page]! }));
      const target = resolve(uiRoot, REACH_REPORT);
      mkdirSync(dirname(target), { recursive: true });
      writeFileSync(target, `${JSON.stringify({ windows }, null, 2)}\n`);
    },
  };
}
