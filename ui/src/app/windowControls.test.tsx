import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { DragRegion } from "./DragRegion";
import { WindowResizeHandles } from "./WindowResizeHandles";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("DragRegion", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });

  function renderHeader() {
    render(
      <DragRegion data-testid="header">
        <span data-testid="title">Library</span>
        <button type="button">Add</button>
        <div role="button" data-testid="fake-button">
          <span data-testid="inside-role-button">x</span>
        </div>
        <div className="no-drag">
          <span data-testid="inside-no-drag">y</span>
        </div>
        <div className="xterm">
          <span data-testid="inside-terminal">z</span>
        </div>
      </DragRegion>,
    );
  }

  it("starts a window move from a plain part of the header", async () => {
    renderHeader();
    fireEvent.mouseDown(screen.getByTestId("title"), { button: 0, detail: 1 });
    await flush();
    expect(host.commands()).toEqual(["host:window.startDrag"]);
  });

  it.each([
    ["a button", () => screen.getByRole("button", { name: "Add" }), 0],
    ["an element inside role=button", () => screen.getByTestId("inside-role-button"), 0],
    ["an element inside .no-drag", () => screen.getByTestId("inside-no-drag"), 0],
    ["the terminal", () => screen.getByTestId("inside-terminal"), 0],
    ["a secondary-button press", () => screen.getByTestId("title"), 2],
  ])("does not move the window from %s", async (_name, target, button) => {
    renderHeader();
    fireEvent.mouseDown(target(), { button, detail: 1 });
    await flush();
    expect(host.commands()).toEqual([]);
  });

  it("toggles maximized on a double-click", async () => {
    renderHeader();
    fireEvent.doubleClick(screen.getByTestId("title"));
    await flush();
    expect(host.commands()).toEqual(["host:window.toggleMaximize"]);
  });

  it("does nothing outside the desktop shell", async () => {
    host.uninstall();
    renderHeader();
    fireEvent.mouseDown(screen.getByTestId("title"), { button: 0, detail: 1 });
    fireEvent.doubleClick(screen.getByTestId("title"));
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
