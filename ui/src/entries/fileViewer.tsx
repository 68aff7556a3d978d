// Entry of the file-viewer windows: the viewer page alone, without the main window's start-up.
import "./fileViewerEarly";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { ThemeProvider } from "../app/ThemeProvider";
import { waitsForAddress } from "../app/pageAddress";
import { WhenAddressed } from "../app/WhenAddressed";
import { FileViewerPage } from "../features/files/FileViewerPage";
import { rehearseFileView } from "../features/files/rehearseFileView";
import { initCrashReporting } from "../features/reporting/crashReporting";
import { useSettingsStore } from "../features/settings/settingsStore";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

void initCrashReporting();
// A window made ahead of time has its theme and language in place before a call shows it; the
// page loads the settings again once it has its address.
if (waitsForAddress()) void useSettingsStore.getState().loadSettings().catch(() => {});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <ThemeProvider>
        <WhenAddressed>
          <FileViewerPage />
        </WhenAddressed>
      </ThemeProvider>
    </ErrorBoundary>
  </StrictMode>,
);
// A window made ahead of time draws a file out of sight while it waits, so that its call's file is
// not the first the page draws.
if (waitsForAddress()) rehearseFileView();
