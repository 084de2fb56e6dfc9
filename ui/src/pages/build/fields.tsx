import type { ReactNode } from "react";
import { Button, Checkbox, Label, Tooltip } from "@heroui/react";

// One field of the build forms: its label, a row with the control and an optional button, and
// the message shown while the field is marked as missing.
export function FieldGroup({
  label,
  hint,
  error,
  children,
  button,
}: {
  label: string;
  hint?: ReactNode;
  error?: string | false;
  children: ReactNode;
  button?: ReactNode;
}) {
  return (
    <div className="field-group">
      {hint ? (
        <div className="field-label field-label--with-hint">
          <span>{label}</span>
          <HintButton>{hint}</HintButton>
        </div>
      ) : (
        <label className="field-label">{label}</label>
      )}
      <div className={error ? "field-row field-row--error" : "field-row"}>
        {children}
        {button}
      </div>
      {error ? <div className="field-error-msg">{error}</div> : null}
    </div>
  );
}

export function FieldButton({ children, onPress, isDisabled }: { children: ReactNode; onPress: () => void; isDisabled?: boolean }) {
  return (
    <Button className="build-btn" variant="primary" onPress={onPress} isDisabled={isDisabled}>
      {children}
    </Button>
  );
}

export function TwoColumns({ children }: { children: ReactNode }) {
  return <div className="field-row-2col">{children}</div>;
}

function HintButton({ children }: { children: ReactNode }) {
  return (
    <Tooltip delay={150}>
      <Tooltip.Trigger>
        <button type="button" className="field-hint-icon" aria-label="提示">
          ⓘ
        </button>
      </Tooltip.Trigger>
      <Tooltip.Content className="field-hint-tooltip" showArrow>
        <Tooltip.Arrow />
        {children}
      </Tooltip.Content>
    </Tooltip>
  );
}

export function HintLines({ lines }: { lines: readonly (readonly [string, string])[] }) {
  return (
    <>
      {lines.map(([term, text]) => (
        <p key={term}>
          <strong>{term}</strong>
          {text}
        </p>
      ))}
    </>
  );
}

export function KitCheckbox({ label, checked, onChange }: { label: string; checked: boolean; onChange: (value: boolean) => void }) {
  return (
    <Checkbox isSelected={checked} onChange={onChange}>
      <Checkbox.Content>
        <Checkbox.Control>
          <Checkbox.Indicator />
        </Checkbox.Control>
        <Label>{label}</Label>
      </Checkbox.Content>
    </Checkbox>
  );
}
