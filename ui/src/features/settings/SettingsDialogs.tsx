// The terminal category's dialogs: which usage bars the tab bar shows, and the companion's looks.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { Settings } from "../../lib/api";
import { settingsApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { toast } from "../../app/toastStore";
import { Dialog, DialogActions, Select, Toggle } from "./controls";
import { BuddyStill } from "../companion/BuddyStill";
import { BUDDY_OPTIONS, RARITY_COLORS, type BuddyConfig, type BuddyOptionList } from "./buddyConfig";
import { useSettingsStore } from "./settingsStore";

type MeterKey = "meterShowContext" | "meterShowFiveHour" | "meterShowSevenDay" | "meterShowCopilotRequests";

const METER_GROUPS: ReadonlyArray<readonly [string, ReadonlyArray<readonly [MeterKey, string, string]>]> = [
  [
    "Claude Code",
    [
      ["meterShowContext", "Context Window", "ctx"],
      ["meterShowFiveHour", "5-Hour Usage", "5h"],
      ["meterShowSevenDay", "7-Day Usage", "7d"],
    ],
  ],
  ["Copilot", [["meterShowCopilotRequests", "Premium Requests", "req"]]],
];

interface StatusBarsProps {
  settings: Settings;
  onToggle: (key: MeterKey, value: boolean) => void;
  onClose: () => void;
}

export function StatusBarsDialog({ settings, onToggle, onClose }: StatusBarsProps) {
  return (
    <Dialog title="Status Bars" onClose={onClose} testId="status-bars-dialog">
      <p className="settings-dialog__message">Choose which bars to show in the terminal tab bar</p>
      {METER_GROUPS.map(([group, meters]) => (
        <section key={group} className="settings-dialog__group">
          <h3 className="settings-dialog__group-title">{group}</h3>
          {meters.map(([key, label, tag]) => (
            <div key={key} className="settings-dialog__switch-row">
              <span>
                {label} <code className="settings-tag">{tag}</code>
              </span>
              <Toggle checked={settings[key]} label={label} testId={`meter-${key}`} onChange={() => onToggle(key, !settings[key])} />
            </div>
          ))}
        </section>
      ))}
      <div className="settings-dialog__actions">
        <button type="button" className="settings-button settings-button--primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}

/** An option label of the companion lists: translated where the language has it, else English. */
export function useBuddyLabel() {
  const { t } = useTranslation("settings");
  return (list: BuddyOptionList, value: string, english: string) =>
    t(`buddy.${list}.${value}`, { defaultValue: english });
}

interface BuddyProps {
  config: BuddyConfig;
  onClose: () => void;
}

/** Edits a copy of the companion's config; Save writes it without telling the other windows. */
export function BuddyCustomizeDialog({ config, onClose }: BuddyProps) {
  const { t } = useTranslation("settings");
  const label = useBuddyLabel();
  const [draft, setDraft] = useState<BuddyConfig>(config);
  const [saving, setSaving] = useState(false);
  const set = (field: keyof BuddyConfig, value: string | boolean) => setDraft((current) => ({ ...current, [field]: value }));

  const options = (list: BuddyOptionList) =>
    BUDDY_OPTIONS[list].map(([value, english]) => ({ value, label: label(list, value, english) }));
  const select = (field: keyof BuddyConfig, list: BuddyOptionList, title: string) => (
    <label className="settings-dialog__field">
      <span>{title}</span>
      <Select value={String(draft[field])} options={options(list)} label={title} testId={`buddy-${field}`} onChange={(value) => set(field, value)} />
    </label>
  );

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      if (isDesktopShell()) await settingsApi.update({ buddyConfig: JSON.stringify(draft) });
      await useSettingsStore.getState().loadSettings();
    } catch (error) {
      console.error("[buddy] settings persist failed:", error);
      toast.error(error instanceof Error ? error.message : String(error));
    }
    onClose();
  };

  const speciesLabel = label("speciesOptions", draft.species, draft.species);
  return (
    <Dialog title={t("buddy.accessoriesTitle")} onClose={onClose} className="buddy-dialog" testId="buddy-dialog">
      <div className="buddy-dialog__body">
        <div className="buddy-dialog__preview" data-testid="buddy-preview">
          <BuddyStill config={draft} />
          <div className="buddy-dialog__name">{draft.name || speciesLabel}</div>
          <div className="buddy-dialog__chips">
            <span className="settings-chip" style={{ color: RARITY_COLORS[draft.rarity] ?? RARITY_COLORS.common }}>
              {label("rarityOptions", draft.rarity, draft.rarity)}
            </span>
            <span className="settings-chip">{speciesLabel}</span>
            {draft.shiny && <span className="settings-chip">shiny</span>}
          </div>
        </div>
        <div className="buddy-dialog__fields">
          <h3 className="settings-dialog__group-title">Base</h3>
          {select("species", "speciesOptions", t("buddy.species"))}
          {select("rarity", "rarityOptions", t("buddy.rarity"))}
          <div className="settings-dialog__switch-row">
            <span>{t("buddy.shiny")}</span>
            <Toggle checked={draft.shiny} label={t("buddy.shiny")} onChange={(value) => set("shiny", value)} />
          </div>
          <h3 className="settings-dialog__group-title">{t("buddy.accessoriesTitle")}</h3>
          {select("hat", "hatOptions", t("buddy.hat"))}
          {select("eyewear", "eyewearOptions", t("buddy.eyewear"))}
          {select("neckwear", "neckwearOptions", t("buddy.neckwear"))}
          {select("heldItem", "heldItemOptions", t("buddy.heldItem"))}
          <h3 className="settings-dialog__group-title">{t("buddy.effect")}</h3>
          {select("effect", "effectOptions", t("buddy.effect"))}
        </div>
      </div>
      <DialogActions
        cancelLabel={t("buddy.cancelBtn")}
        onCancel={onClose}
        actionLabel={t("buddy.saveBtn")}
        onAction={() => void save()}
        busy={saving}
        actionTestId="buddy-save"
      />
    </Dialog>
  );
}
