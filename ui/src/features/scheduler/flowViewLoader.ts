// The flow view brings the node-graph canvas: its code loads apart from the schedules page's, so
// that the list opens without it, and ahead of time with the main window's other pages.
import { loadedLater } from "../../app/loadedLater";

export const flowView = loadedLater(() => import("./FlowView").then((m) => m.FlowView));
