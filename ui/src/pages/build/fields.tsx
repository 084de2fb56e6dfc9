import { memo, useCallback, useLayoutEffect, useRef, useState, type ChangeEvent, type ReactNode, type RefObject } from "react";
import { Checkbox, Label, ListBox, Select, Tooltip } from "@heroui/react";
import { buttonVariants, inputVariants, textAreaVariants } from "@heroui/styles";
import type { Key } from "react-aria-components";
import type { BuildCenterState } from "../../build-center/build-center";
import { useBuildCenterSource } from "../../build-center/use-build-center";

// The controls below are memoised: a field draws when its own value changes, and the kit's
// selects, tooltips and check boxes are the dearest part of a form to draw. Their props must
// therefore be stable: constant or memoised lists, handlers made once, hints built at module level.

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

// The button beside a field (浏览, 选择): a plain button with the kit's primary-button classes,
// which shows hover, press and keyboard focus through :hover, :active and :focus-visible. The
// kit's button keeps hover and press in React state, so a pointer passing over it drew it twice.
export const FieldButton = memo(function FieldButton({
  children,
  onPress,
  isDisabled,
}: {
  children: ReactNode;
  onPress: () => void;
  isDisabled?: boolean;
}) {
  return (
    <button type="button" className={FIELD_BUTTON_CLASS} data-slot="button" onClick={onPress} disabled={isDisabled}>
      {children}
    </button>
  );
});
const FIELD_BUTTON_CLASS = `${buttonVariants({ variant: "primary" })} build-btn`;

// A text box of the build forms showing a value it is given, named for assistive technology by
// its field's label. The box keeps what is typed itself: a keystroke hands the value on and draws
// nothing below this wrapper. A value that comes from elsewhere differs from the box's text and is
// written into the box.
export const TextInput = memo(function TextInput({
  label,
  placeholder,
  value,
  onChange,
  disabled,
  readOnly,
}: {
  label: string;
  placeholder?: string;
  value: string;
  onChange?: (value: string) => void;
  disabled?: boolean;
  readOnly?: boolean;
}) {
  const box = useRef<HTMLInputElement>(null);
  const [initial] = useState(value ?? "");
  useLayoutEffect(() => {
    const input = box.current;
    if (input && input.value !== (value ?? "")) input.value = value ?? "";
  }, [value]);
  const onInput = useCallback((event: ChangeEvent<HTMLInputElement>) => onChange?.(event.target.value), [onChange]);
  return (
    <TextBox
      box={box}
      label={label}
      placeholder={placeholder}
      initial={initial}
      disabled={disabled}
      readOnly={readOnly}
      onChange={onChange && onInput}
    />
  );
});

/** The text of a field in the controller's state; made once, so that the field can follow it. */
export type TextOf = (state: BuildCenterState) => string | undefined;

// Follows a text of the controller's state into a box, outside React: a value set from elsewhere
// (a loaded configuration, a picked folder, the main program's version) differs from the box's
// text and is written into the box; what is typed is already there.
function useFollowedText<E extends HTMLInputElement | HTMLTextAreaElement>(text: TextOf) {
  const source = useBuildCenterSource();
  const box = useRef<E>(null);
  const [initial] = useState(() => text(source.getState()) ?? "");
  useLayoutEffect(() => {
    const follow = () => {
      const element = box.current;
      const value = text(source.getState()) ?? "";
      if (element && element.value !== value) element.value = value;
    };
    follow();
    return source.subscribe(follow);
  }, [source, text]);
  return { box, initial };
}

// A text box bound to a text of the controller's state: a keystroke writes the value to the state
// and draws nothing at all.
export const StoreTextInput = memo(function StoreTextInput({
  label,
  placeholder,
  text,
  onChange,
  disabled,
}: {
  label: string;
  placeholder?: string;
  text: TextOf;
  onChange: (value: string) => void;
  disabled?: boolean;
}) {
  const { box, initial } = useFollowedText<HTMLInputElement>(text);
  const onInput = useCallback((event: ChangeEvent<HTMLInputElement>) => onChange(event.target.value), [onChange]);
  return <TextBox box={box} label={label} placeholder={placeholder} initial={initial} disabled={disabled} onChange={onInput} />;
});

// A text area bound to a text of the controller's state, as the text boxes: a plain text area with
// the kit's classes, which a keystroke or a passing pointer does not draw.
export const StoreTextArea = memo(function StoreTextArea({
  label,
  placeholder,
  rows,
  text,
  onChange,
}: {
  label: string;
  placeholder?: string;
  rows: number;
  text: TextOf;
  onChange: (value: string) => void;
}) {
  const { box, initial } = useFollowedText<HTMLTextAreaElement>(text);
  const onInput = useCallback((event: ChangeEvent<HTMLTextAreaElement>) => onChange(event.target.value), [onChange]);
  return (
    <textarea
      ref={box}
      className={TEXT_AREA_CLASS}
      data-slot="textarea"
      aria-label={label}
      rows={rows}
      placeholder={placeholder}
      defaultValue={initial}
      onChange={onInput}
    />
  );
});
const TEXT_AREA_CLASS = `${textAreaVariants()} build-textarea`;

// The box itself: a plain input with the kit's text-box classes. The kit's own input tracks the
// pointer's hover and the focus in React state and draws again at each change, which the style
// sheet already shows through :hover and :focus; a pointer passing over a form drew every box it
// crossed twice.
const TextBox = memo(function TextBox({
  box,
  label,
  placeholder,
  initial,
  disabled,
  readOnly,
  onChange,
}: {
  box: RefObject<HTMLInputElement | null>;
  label: string;
  placeholder?: string;
  initial: string;
  disabled?: boolean;
  readOnly?: boolean;
  onChange?: (event: ChangeEvent<HTMLInputElement>) => void;
}) {
  return (
    <input
      ref={box}
      className={TEXT_BOX_CLASS}
      data-slot="input"
      aria-label={label}
      placeholder={placeholder}
      defaultValue={initial}
      disabled={disabled}
      readOnly={readOnly}
      onChange={onChange}
    />
  );
});
const TEXT_BOX_CLASS = `${inputVariants()} build-input`;

// A path field: its text box and the button that picks the path in a dialog.
export const PathField = memo(function PathField({
  label,
  inputLabel,
  error,
  buttonText = "浏览",
  onBrowse,
  placeholder,
  text,
  onChange,
}: {
  label: string;
  inputLabel: string;
  error?: string | false;
  buttonText?: string;
  onBrowse: () => void;
  placeholder: string;
  text: TextOf;
  onChange: (value: string) => void;
}) {
  return (
    <FieldGroup label={label} error={error} button={<FieldButton onPress={onBrowse}>{buttonText}</FieldButton>}>
      <StoreTextInput label={inputLabel} placeholder={placeholder} text={text} onChange={onChange} />
    </FieldGroup>
  );
});

export interface Choice {
  key: string;
  label: string;
  textValue: string;
  /** The entry's accessible name where it is not its label. */
  ariaLabel?: string;
}

// A select box of the build forms over a list of choices; a value that is not among them (or
// null) shows the placeholder.
export const ChoiceSelect = memo(function ChoiceSelect({
  className = "nsis-select",
  label,
  placeholder,
  choices,
  value,
  onChange,
  isDisabled,
  isInvalid,
}: {
  className?: string;
  label: string;
  placeholder: string;
  choices: readonly Choice[];
  value: string | null;
  onChange: (key: string) => void;
  isDisabled?: boolean;
  isInvalid?: boolean;
}) {
  const onSelectionChange = useCallback(
    (key: Key | null) => {
      if (key !== null) onChange(String(key));
    },
    [onChange],
  );
  return (
    <Select
      className={className}
      aria-label={label}
      placeholder={placeholder}
      isDisabled={isDisabled}
      isInvalid={isInvalid}
      selectedKey={value !== null && choices.some((c) => c.key === value) ? value : null}
      onSelectionChange={onSelectionChange}
    >
      <Select.Trigger>
        <Select.Value />
        <Select.Indicator />
      </Select.Trigger>
      <Select.Popover>
        <ListBox>
          {choices.map((c) => (
            <ListBox.Item key={c.key} id={c.key} textValue={c.textValue} aria-label={c.ariaLabel}>
              {c.label}
              <ListBox.ItemIndicator />
            </ListBox.Item>
          ))}
        </ListBox>
      </Select.Popover>
    </Select>
  );
});

export function TwoColumns({ children }: { children: ReactNode }) {
  return <div className="field-row-2col">{children}</div>;
}

const HintButton = memo(function HintButton({ children }: { children: ReactNode }) {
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
});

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

export const KitCheckbox = memo(function KitCheckbox({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}) {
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
});
