import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { SecretWarningBanner } from "./SecretWarningBanner";
import { scanSecrets, uniqueVariableName } from "./secretScanner";

describe("SecretWarningBanner", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
  });

  it("lists each finding masked with its free name and converts it", () => {
    const token = ["gh", "p_", "aB3dE5gH7jK9".repeat(3)].join("");
    const findings = scanSecrets(`gh auth ${token}`);
    const onConvert = vi.fn();
    render(
      <SecretWarningBanner
        findings={findings}
        suggestName={(finding) => uniqueVariableName(finding, ["GITHUB_TOKEN"])}
        onConvert={onConvert}
        onDismiss={() => {}}
      />,
    );
    const banner = screen.getByTestId("secret-banner");
    expect(banner.className).toContain("secret-banner--high");
    expect(banner.textContent).toContain("Potential secrets detected in command");
    expect(banner.textContent).toContain("Tokenat position 8");
    expect(banner.textContent).toContain("ghp_•••7jK9");
    expect(banner.textContent).toContain("${GITHUB_TOKEN_1}");
    expect(banner.textContent).not.toContain(token);
    fireEvent.click(screen.getByText("Convert"));
    expect(onConvert).toHaveBeenCalledWith(findings[0], "GITHUB_TOKEN_1");
  });

  it("shows nothing without findings", () => {
    const { container } = render(
      <SecretWarningBanner findings={[]} suggestName={() => ""} onConvert={() => {}} onDismiss={() => {}} />,
    );
    expect(container.innerHTML).toBe("");
  });
});
