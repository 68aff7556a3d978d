import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { DragRegion } from "./DragRegion";
import { WindowResizeHandles } from "./WindowResizeHandles";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("DragRegion", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost(false);
  });

  function renderHeader() {
    render(
      <DragRegion data-testid="header">
        <span data-testid="title">Library</span>
        <div data-drag-surface data-testid="surface" />
        <button type="button">Add</button>
        <div role="option" data-drag-surface data-testid="option">Light</div>
        <div role="listitem" data-testid="row">
          <span data-drag-surface data-testid="surface-in-row">name</span>
        </div>
        <div draggable="true" data-drag-surface data-testid="draggable">schedule</div>
        <div className="no-drag" data-drag-surface data-testid="no-drag" />
      </DragRegion>,
    );
  }

  // A press, then the pointer moved 30 px with the button held.
  function pressAndMove(target: Element) {
    fireEvent.mouseDown(target, { button: 0, detail: 1, screenX: 300, screenY: 120 });
    fireEvent.mouseMove(window, { buttons: 1, screenX: 330, screenY: 120 });
  }

  it.each([
    ["the region's own element", () => screen.getByTestId("header")],
    ["an element marked as a drag surface", () => screen.getByTestId("surface")],
  ])("asks the host to move the window from the press on %s once the pointer moves", async (_name, target) => {
    renderHeader();
    pressAndMove(target());
    await flush();
    expect(host.posted).toEqual([{ cmd: "host:window.startDrag", args: { x: 300, y: 120 } }]);
  });

  it.each([
    ["plain text inside the region", () => screen.getByTestId("title")],
    ["a button", () => screen.getByRole("button", { name: "Add" })],
    ["an option, even marked", () => screen.getByTestId("option")],
    ["a surface inside a list item", () => screen.getByTestId("surface-in-row")],
    ["a draggable element, even marked", () => screen.getByTestId("draggable")],
    ["an element inside .no-drag", () => screen.getByTestId("no-drag")],
  ])("never moves the window from %s", async (_name, target) => {
    renderHeader();
    pressAndMove(target());
    await flush();
    expect(host.commands()).toEqual([]);
  });

  it("leaves a press and release in place a click", async () => {
    renderHeader();
    fireEvent.mouseDown(screen.getByTestId("surface"), { button: 0, detail: 1, screenX: 300, screenY: 120 });
    fireEvent.mouseUp(window, { button: 0 });
    fireEvent.mouseMove(window, { buttons: 0, screenX: 340, screenY: 120 });
    await flush();
    expect(host.commands()).toEqual([]);
  });

  it("asks again on later movements until the host has begun the move, then stops", async () => {
    const answers = [false, true];
    host.respond("host:window.startDrag", () => ({ ok: true, value: answers.shift() ?? false }));
    renderHeader();
    pressAndMove(screen.getByTestId("surface"));
    await flush();
    fireEvent.mouseMove(window, { buttons: 1, screenX: 340, screenY: 120 });
    await flush();
    fireEvent.mouseMove(window, { buttons: 1, screenX: 350, screenY: 120 });
    await flush();
    expect(host.commands()).toEqual(["host:window.startDrag", "host:window.startDrag"]);
  });

  it("toggles maximized on a double-click on a drag surface only", async () => {
    renderHeader();
    fireEvent.doubleClick(screen.getByTestId("title"));
    fireEvent.doubleClick(screen.getByTestId("surface"));
    await flush();
    expect(host.commands()).toEqual(["host:window.toggleMaximize"]);
  });

  it("does nothing outside the desktop shell", async () => {
    host.uninstall();
    renderHeader();
    pressAndMove(screen.getByTestId("surface"));
    fireEvent.doubleClick(screen.getByTestId("surface"));
    await flush();
    expect(host.posted).toEqual([]);
  });
});

describe("WindowResizeHandles", () => {
  it.each([
    ["n"], ["s"], ["w"], ["e"], ["nw"], ["ne"], ["sw"], ["se"],
  ])("the %s handle starts a resize from that edge", async (edge) => {
    const host = installFakeHost();
    render(<WindowResizeHandles />);
    fireEvent.mouseDown(screen.getByTestId(`resize-${edge}`), { button: 0 });
    await flush();
    expect(host.posted).toEqual([{ cmd: "host:window.startResizeDrag", args: { edge } }]);
  });

  it("logs a refused resize", async () => {
    const host = installFakeHost();
    host.fail("host:window.startResizeDrag", "No pointer to drag with");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<WindowResizeHandles />);
    fireEvent.mouseDown(screen.getByTestId("resize-se"), { button: 0 });
    await flush();
    expect(error).toHaveBeenCalledWith("Failed to start resize:", "No pointer to drag with");
    error.mockRestore();
  });
});
