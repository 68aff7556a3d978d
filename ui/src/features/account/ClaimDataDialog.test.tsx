import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useAuthStore } from "./authStore";
import { ClaimDataDialog } from "./ClaimDataDialog";

describe("ClaimDataDialog", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost(null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    useAuthStore.setState({
      user: { id: "user-1" } as never,
      showClaimDataDialog: true,
      unclaimedDataCounts: { snippets: 3, folders: 0, tags: 2 },
      claimError: null,
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    useAuthStore.setState({ user: null, showClaimDataDialog: false, unclaimedDataCounts: null, claimError: null });
  });

  it("lists the non-zero counts and their total", () => {
    render(<ClaimDataDialog />);
    expect(document.querySelector("[data-count='commands']")?.textContent).toBe("Commands3");
    expect(document.querySelector("[data-count='folders']")).toBeNull();
    expect(screen.getByTestId("claim-total").textContent).toBe("5");
  });

  it("asks before deleting, and keeps the dialog with the core's text when deleting fails", async () => {
    host.fail("delete_unclaimed_data", "Failed to delete unclaimed data: database is locked");
    render(<ClaimDataDialog />);
    fireEvent.click(screen.getByTestId("claim-delete"));
    expect(host.commands()).not.toContain("delete_unclaimed_data");
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(screen.getByTestId("claim-delete-confirmed"));
    await waitFor(() => expect(screen.getByTestId("claim-error").textContent).toBe(
      "Failed to delete unclaimed data: database is locked",
    ));
    expect(useAuthStore.getState().showClaimDataDialog).toBe(true);
  });

  it("claims the rows for the signed-in user and closes", async () => {
    render(<ClaimDataDialog />);
    fireEvent.click(screen.getByTestId("claim-data"));
    await waitFor(() => expect(screen.queryByTestId("claim-data-dialog")).toBeNull());
    expect(host.posted).toContainEqual({ cmd: "claim_local_data", args: { userId: "user-1" } });
  });
});
