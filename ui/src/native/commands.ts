// The core's 27 commands: for each name, the arguments the page sends (by the exact keys the core
// reads) and the schema its reply must match. The build checks these names against the core's
// list (cmake/check_command_names.py reads the keys of COMMANDS, one entry a line).

import * as v from 'valibot';
import { rawInvoke } from './ipc';
import { checked } from './replyCheck';
import {
  AllocatedKey,
  AppliedSkill,
  ApplyKeyResult,
  Balance,
  InstallResult,
  LoginResult,
  ResourceFile,
  SessionView,
  Settings,
  SetupResult,
  SkillInfo,
  TokenPage,
  TopupInfo,
  TopupRecords,
} from './types';

const none = v.object({});
const text = v.string();
const integer = v.pipe(v.number(), v.integer());
const nothing = v.null();

function command<A extends v.GenericSchema, R extends v.GenericSchema>(args: A, reply: R) {
  return { args, reply };
}

export const COMMANDS = {
  get_settings: command(none, Settings),
  update_settings: command(v.object({ settings: Settings }), Settings),
  login: command(v.object({ username: text, password: text, remember: v.boolean() }), LoginResult),
  login_2fa: command(v.object({ flowToken: text, code: text }), SessionView),
  logout: command(v.object({ forget: v.boolean() }), nothing),
  auto_login: command(none, v.nullable(SessionView)),
  register: command(v.object({ username: text, password: text, email: text, code: text }), nothing),
  send_verification: command(v.object({ email: text }), nothing),
  get_session: command(none, SessionView),
  get_balance: command(none, Balance),
  topup_info: command(none, TopupInfo),
  topup_records: command(none, TopupRecords),
  redeem_code: command(v.object({ key: text }), integer),
  create_epay_topup: command(v.object({ amount: integer, paymentMethod: text }), text),
  create_stripe_topup: command(v.object({ amount: integer }), text),
  ensure_codex_setup: command(none, SetupResult),
  list_tokens: command(none, TokenPage),
  allocate_key: command(v.object({ name: text, group: v.nullable(text) }), AllocatedKey),
  reveal_key: command(v.object({ id: integer }), text),
  validate_key: command(v.object({ key: text }), v.array(text)),
  apply_key: command(v.object({ key: text }), ApplyKeyResult),
  list_codex_files: command(none, v.array(ResourceFile)),
  install_codex: command(v.object({ name: v.nullable(text) }), InstallResult),
  list_skills: command(none, v.array(SkillInfo)),
  list_applied_skills: command(none, v.array(AppliedSkill)),
  apply_skill: command(v.object({ name: text }), AppliedSkill),
  remove_skill: command(v.object({ id: text }), nothing),
};

export type CommandName = keyof typeof COMMANDS;
export type CommandArgs<N extends CommandName> = v.InferInput<(typeof COMMANDS)[N]['args']>;
export type CommandReply<N extends CommandName> = v.InferOutput<(typeof COMMANDS)[N]['reply']>;

/** Calls a command; resolves with its reply once it has the shape of the map, else rejects with a sentence. */
export async function call<N extends CommandName>(name: N, args: CommandArgs<N>): Promise<CommandReply<N>> {
  return checked(name, COMMANDS[name].reply, await rawInvoke<unknown>(name, args));
}
