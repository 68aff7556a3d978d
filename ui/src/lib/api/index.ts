// Every command group of the front end. Views import from here (or from ./mcp, loaded on first use).
export * from "./library";
export * from "./agents";
export * from "./git";
export * from "./terminal";
export * from "./scheduler";
export * from "./windows";
export * from "./shortcuts";
export type * from "./types";
