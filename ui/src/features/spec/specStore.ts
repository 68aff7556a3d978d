// The spec panel's store: per terminal session the draft and its spec, the project's list and
// design documents, the latest verification of each spec with its overrides, and the one
// verification that may run at a time.
import { create } from "zustand";
import { errorText } from "../../lib/bridge";
import { fileContentApi, specApi } from "../../lib/api";
import i18n from "../../lib/i18n";
import { toast } from "../../app/toastStore";
import { useSettingsStore } from "../settings/settingsStore";
import {
  DESIGN_DOC_LIMIT,
  parseOverrides,
  parseVerification,
  projectSlug,
  toSpec,
  toVerification,
  type ItemStatus,
  type ParsedVerification,
  type SpecRecord,
  type StatusOverrides,
  type VerificationRecord,
} from "./specModel";

export type VerifyingStep = "collecting" | "running" | "parsing";

export interface DesignDocEntry {
  path: string;
  filename: string;
}

interface SpecState {
  drafts: Record<string, string>;
  specs: Record<string, SpecRecord>;
  specList: SpecRecord[];
  activeSpecId: string | null;
  verifications: Record<string, VerificationRecord>;
  parsedResults: Record<string, ParsedVerification>;
  statusOverrides: Record<string, StatusOverrides>;
  verifyingSessionId: string | null;
  verifyingStep: VerifyingStep | null;
  verifyingStartTime: number | null;

  designDocs: DesignDocEntry[];
  loadSessionSpec: (sessionId: string, projectPath: string | null) => Promise<void>;
  loadSpecList: (projectPath: string) => Promise<void>;
  loadDesignDocs: (projectPath: string | null) => Promise<void>;
  setDraft: (sessionId: string, text: string) => void;
  saveSpec: (sessionId: string, projectPath: string | null) => Promise<boolean>;
  newSpec: (sessionId: string | null) => void;
  chooseSpec: (spec: SpecRecord, activeSessionId: string | null) => Promise<void>;
  renameSpec: (specId: string, title: string, projectPath: string | null) => Promise<void>;
  importDesignDoc: (sessionId: string, doc: DesignDocEntry) => Promise<boolean>;
  optimize: (sessionId: string) => Promise<void>;
  verify: (sessionId: string, sessionFile: string | null, projectPath: string | null) => Promise<void>;
  cycleStatus: (specId: string, index: number, next: ItemStatus) => void;
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, { ns: "terminal", ...options });
const aiLanguage = () => useSettingsStore.getState().settings.aiLanguage;

const saveTimers = new Map<string, ReturnType<typeof setTimeout>>();
export const AUTOSAVE_MS = 2000;

function storedOverrides(verification: VerificationRecord): StatusOverrides {
  const parsed = parseOverrides(verification.statusOverrides);
  if (parsed === null) {
    console.warn("[spec] Failed to parse status overrides:", verification.statusOverrides);
    return {};
  }
  return parsed;
}

export const useSpecStore = create<SpecState>((set, get) => {
  const withVerification = async (specId: string) => {
    const verification = toVerification(await specApi.getVerificationBySpec(specId));
    if (!verification) return;
    const parsed = parseVerification(verification.resultJson);
    set((state) => {
      const parsedResults = { ...state.parsedResults };
      if (parsed) parsedResults[specId] = parsed;
      else delete parsedResults[specId];
      return {
        verifications: { ...state.verifications, [specId]: verification },
        parsedResults,
        statusOverrides: { ...state.statusOverrides, [specId]: storedOverrides(verification) },
      };
    });
  };

  return {
    drafts: {},
    specs: {},
    specList: [],
    activeSpecId: null,
    verifications: {},
    parsedResults: {},
    statusOverrides: {},
    verifyingSessionId: null,
    verifyingStep: null,
    verifyingStartTime: null,
    designDocs: [],

    async loadSessionSpec(sessionId, projectPath) {
      try {
        const spec = toSpec(await specApi.getSpecBySession(sessionId, projectPath ?? undefined));
        if (!spec) return;
        set((state) => ({
          specs: { ...state.specs, [sessionId]: spec },
          drafts: { ...state.drafts, [sessionId]: spec.contentMd },
        }));
        await withVerification(spec.id);
      } catch (failure) {
        console.warn("[spec] Failed to load the session's spec:", failure);
      }
    },

    async loadSpecList(projectPath) {
      try {
        const list = await specApi.listSpecs(projectPath);
        set({ specList: list.map(toSpec).filter((spec): spec is SpecRecord => spec !== null) });
      } catch {
        set({ specList: [] });
      }
    },

    async loadDesignDocs(projectPath) {
      const slug = projectSlug(projectPath);
      if (!slug) return;
      try {
        const docs = await specApi.listDesignDocs(slug);
        set({
          designDocs: docs
            .map((doc) => ({ path: String(doc.path ?? ""), filename: String(doc.filename ?? "") }))
            .filter((doc) => doc.path !== ""),
        });
      } catch {
        set({ designDocs: [] });
      }
    },

    setDraft(sessionId, value) {
      set((state) => ({ drafts: { ...state.drafts, [sessionId]: value } }));
    },

    async saveSpec(sessionId, projectPath) {
      const draft = get().drafts[sessionId] ?? "";
      if (!draft.trim()) {
        toast.error(t("specPanel.toast.emptyContent"));
        return false;
      }
      const existing = get().specs[sessionId];
      try {
        if (existing) {
          await specApi.updateSpec(existing.id, draft);
          set((state) => ({
            specs: { ...state.specs, [sessionId]: { ...existing, contentMd: draft, updatedAt: Date.now() } },
          }));
        } else {
          const created = toSpec(await specApi.createSpec(sessionId, draft, projectPath ?? undefined));
          if (!created) throw new Error("The core answered no spec");
          set((state) => ({ specs: { ...state.specs, [sessionId]: created }, activeSpecId: created.id }));
        }
        if (projectPath) await get().loadSpecList(projectPath);
        return true;
      } catch (failure) {
        toast.error(t("specPanel.toast.saveFailed", { error: errorText(failure) }));
        return false;
      }
    },

    newSpec(sessionId) {
      set((state) => {
        const specs = { ...state.specs };
        if (sessionId) delete specs[sessionId];
        return { activeSpecId: null, specs, drafts: sessionId ? { ...state.drafts, [sessionId]: "" } : state.drafts };
      });
    },

    async chooseSpec(spec, activeSessionId) {
      const owner = activeSessionId ?? spec.sessionId;
      set((state) => ({
        activeSpecId: spec.id,
        specs: { ...state.specs, [owner]: spec },
        drafts: { ...state.drafts, [owner]: spec.contentMd },
      }));
      try {
        await withVerification(spec.id);
      } catch (failure) {
        console.warn("[spec] Failed to load the verification:", failure);
      }
    },

    async renameSpec(specId, title, projectPath) {
      try {
        await specApi.renameSpec(specId, title);
        set((state) => ({
          specs: Object.fromEntries(
            Object.entries(state.specs).map(([key, spec]) => [key, spec.id === specId ? { ...spec, title } : spec]),
          ),
        }));
        if (projectPath) await get().loadSpecList(projectPath);
      } catch (failure) {
        toast.error(errorText(failure));
      }
    },

    async importDesignDoc(sessionId, doc) {
      if (!get().designDocs.some((known) => known.path === doc.path)) return false;
      try {
        let content = await fileContentApi.read(doc.path);
        if (content.length > DESIGN_DOC_LIMIT) {
          content = content.slice(0, DESIGN_DOC_LIMIT);
          toast.warning(t("specPanel.toast.docTruncated"));
        }
        get().setDraft(sessionId, content);
        return true;
      } catch (failure) {
        toast.error(t("specPanel.toast.importFailed", { error: errorText(failure) }));
        return false;
      }
    },

    async optimize(sessionId) {
      const draft = get().drafts[sessionId] ?? "";
      if (!draft.trim()) return;
      try {
        const answer = await specApi.optimizeSpec(draft, aiLanguage());
        if (typeof answer === "string" && answer.trim()) get().setDraft(sessionId, answer);
      } catch (failure) {
        toast.error(t("specPanel.toast.optimizeFailed", { error: errorText(failure) }));
      }
    },

    async verify(sessionId, sessionFile, projectPath) {
      cancelAutosave(sessionId);
      if ((get().drafts[sessionId] ?? "").trim() && !(await get().saveSpec(sessionId, projectPath))) return;
      const spec = get().specs[sessionId];
      if (!spec) {
        toast.error(t("specPanel.toast.noSpec"));
        return;
      }
      if (get().verifyingSessionId !== null) {
        toast.warning(t("specPanel.toast.alreadyVerifying"));
        return;
      }
      set({ verifyingSessionId: sessionId, verifyingStep: "collecting", verifyingStartTime: Date.now() });
      try {
        const data = await specApi.collectVerificationData(spec.id, sessionFile ?? "", projectPath ?? undefined, aiLanguage());
        set({ verifyingStep: "running" });
        const result = await specApi.runVerification(spec.id, sessionId, String(data.prompt ?? ""));
        set({ verifyingStep: "parsing" });
        const resultJson = typeof result.resultJson === "string" ? result.resultJson : null;
        const parsed = parseVerification(resultJson);
        const verification = toVerification(await specApi.getVerificationBySpec(spec.id));
        set((state) => {
          const parsedResults = { ...state.parsedResults };
          if (parsed) parsedResults[spec.id] = parsed;
          else delete parsedResults[spec.id];
          const verifications = { ...state.verifications };
          if (verification) verifications[spec.id] = verification;
          return {
            verifyingSessionId: null,
            verifyingStep: null,
            verifyingStartTime: null,
            verifications,
            parsedResults,
            statusOverrides: { ...state.statusOverrides, [spec.id]: {} },
          };
        });
        if (projectPath) await get().loadSpecList(projectPath);
        const score = result.overallScore;
        if (typeof score === "number") toast.success(t("specPanel.toast.verifiedScore", { score }));
        else toast.success(t("specPanel.toast.verified"));
      } catch (failure) {
        set({ verifyingSessionId: null, verifyingStep: null, verifyingStartTime: null });
        toast.error(t("specPanel.toast.verifyFailed", { error: errorText(failure) }));
      }
    },

    cycleStatus(specId, index, next) {
      const overrides = { ...(get().statusOverrides[specId] ?? {}), [String(index)]: next };
      set((state) => ({ statusOverrides: { ...state.statusOverrides, [specId]: overrides } }));
      const verification = get().verifications[specId];
      if (!verification) return;
      specApi.saveStatusOverrides(verification.id, JSON.stringify(overrides)).catch((failure: unknown) => {
        console.warn("[spec] Failed to save status overrides:", failure);
      });
    },
  };
});

/** Sets the draft and saves it two seconds after the last change. */
export function editDraft(sessionId: string, value: string, projectPath: string | null): void {
  useSpecStore.getState().setDraft(sessionId, value);
  cancelAutosave(sessionId);
  saveTimers.set(
    sessionId,
    setTimeout(() => {
      saveTimers.delete(sessionId);
      void useSpecStore.getState().saveSpec(sessionId, projectPath);
    }, AUTOSAVE_MS),
  );
}

export function cancelAutosave(sessionId: string): void {
  const timer = saveTimers.get(sessionId);
  if (timer !== undefined) clearTimeout(timer);
  saveTimers.delete(sessionId);
}
